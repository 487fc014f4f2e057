// The application's entry points into the super preview: one preview object per process, made on
// first use and kept until ReleaseSuperPreview.
//
// - OpenSuperPreview (UI thread): the main dialog's "Super Preview" action.
// - ShowInSuperPreview (any thread; the conversion worker calls it for every final result): hands
//   the picture over for display; the preview expands and copies it, the caller keeps its own.
//   While no preview object exists the newest picture is kept, and the preview opens with it.
#pragma once

class LCvtCtx;
class LPic;
class LSuperPreview;
class QWidget;

// Makes the preview object (first call), sets its parameters' settings base, shows it as a popup
// of parent and captions it "Super Preview". False when no OpenGL window can be made.
bool OpenSuperPreview(QWidget *parent);
void ShowSuperPreviewParameters();
void ShowInSuperPreview(const LCvtCtx &context, const LPic *picture, float halfX, float halfY);
// Where the window stood and whether it was open, kept in the settings at exit
// ("Vedidoz converter DSP\SuperPreview\Position": Left, Top, Width, Height of its frame, Open); a
// preview never opened in this run leaves the record as it was.
inline constexpr const char *kSuperPreviewPositionKey =
    "Vedidoz converter DSP\\SuperPreview\\Position";
// Its parameter window's frame, kept the same way (Left, Top, Width, Height).
inline constexpr const char *kSuperPreviewParametersPositionKey =
    "Vedidoz converter DSP\\SuperPreview\\Parameters Position";
void SaveSuperPreviewPlacement();
// At the start: opens the preview again where it stood when it was open at the last exit.
bool ReopenSuperPreview(QWidget *parent);
// The preview object, or null (UI thread).
LSuperPreview *SuperPreviewObject();
// Drops the preview object and its window (at exit).
void ReleaseSuperPreview();
