// The converter engine: one object per input file that holds everything the conversion of that
// file needs (the text parser over the input, the time limit, the controller connection, the
// frame and clip boxes, the picture, the importers' state and the path builder) and whose members
// are the engine, the importers, the path builder, the bitmap front-ends, the tracer's main
// routine, the processing pipeline and the output. This header is their one common declaration;
// each group of members below says which library defines it. The libraries stand in this order,
// and a member calls only members of its own library or of one further down:
//   vz_picture (picture/)          importers, path builder and import finishing, ".PIC" reader
//   vz_pipeline (pipeline/)        ProcessPicture and the processing steps
//   vz_tracer (tracer/)    the bitmap front-ends and the tracer; they call pipeline steps
//   vz_controller (controller/)    the controller link and the output
//   vz_engine (engine/)            the engine proper: construction, time limit, Convert,
//                                  ConvertFile and the reader table; the only library that calls
//                                  importers, tracer, pipeline and output together
// So picture/ never calls a member defined in pipeline/, tracer/, controller/ or engine/.
//
// One conversion runs wholly on the thread that calls ConvertFileGuarded. The time limit's
// callback (OnTimer) runs on the timer thread and only requests the stop (LCvtCtx::RequestAbort).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "picture/engine/lcvtctx.h"
#include "picture/import/clipregion.h"
#include "picture/import/emfrecords.h"
#include "picture/import/psstate.h"
#include "picture/lpic.h"
#include "system/cerror.h"
#include "system/defines/amem.h"
#include "system/defines/harray.h"
#include "system/defines/xastring.h"
#include "system/lsimpleparser.h"
#include "system/ltimer.h"

class LCvtConnection;
class LCvtCtx;
class LHMemPtr;
class LTraceBitmap;

// What the bitmap front-ends learnt of the trace image's greys before tracing it, for the engine's
// reason when a bitmap traces to no line.
struct LTraceGreys {
  bool measured = false;  // darkest and brightest are the whole picture's
  int darkest = 0;
  int brightest = 0;
  // The threshold makes no pixel of these greys ink (and no later step makes any): the trace
  // gives no line.
  bool noInk = false;
  // The traced picture's width in pixels (its frame spans that many; 0 before a trace).
  int tracedWidth = 0;
  // The bitmap's width and height where a side is too small to hold a figure (else 0 x 0).
  int smallWidth = 0;
  int smallHeight = 0;
  // A page of a grey the threshold made both dark and light, on which nothing differed from it
  // enough to be traced: its greys (pageLo to pageHi) and the picture's darkest and brightest grey
  // (pageLo -1: no such page).
  int pageLo = -1;
  int pageHi = -1;
  int pageDarkest = 0;
  int pageBrightest = 0;
  // Where the bitmap was traced shrunk: the file's size and its own darkest and brightest grey
  // (the greys above are the shrunk copy's), and whether the copy holds its blocks' averages.
  int fileWidth = 0;
  int fileHeight = 0;
  int fileDarkest = 0;
  int fileBrightest = 0;
  bool fileAveraged = false;
};

// A record of the metafile importer's object table: kind 0 none, 1 pen, 2 brush, and its colour
// (index -1: none). A new record is {0; 0, 0, 0, -1}.
struct LEmfObject {
  int32_t kind = 0;
  LPicColor color{0, 0, 0, -1};
};

// What SAVEDC keeps of a metafile's drawing state and RESTOREDC gives back: the mapping and the
// clip.
struct LEmfDcState {
  emf::MappingState mapping;
  clip::Region clip;
};

// A polyface triangle held back to be merged with the next one (DXF import).
struct LDxfHeldTriangle {
  LPicPoint points[4];
  int32_t count = 0;
  int32_t line = 0;  // its POLYLINE's
  bool held = false;
};

// A DXF layer that is off or frozen: the hash of its name (letters taken as capitals) and the
// name's place in LDxfParser::dxfHiddenLayerNames.
struct LDxfLayerKey {
  uint64_t hash = 0;
  int32_t offset = 0;
  int32_t length = 0;
};

inline constexpr int kPsOperandSlots = 16;
// Nesting of "gsave" whose graphics states "grestore" brings back; deeper levels are counted.
inline constexpr int kPsSaveSlots = 4096;
// Points of paths the saved graphics states may hold together (a path is kept by each "gsave").
inline constexpr size_t kPsSavedPointsLimit = size_t{1} << 22;
inline constexpr int kEmfHeaderCopyBytes = 108;

// Sections of a PostScript document being read.
inline constexpr int kDscHeader = 1;   // up to "%%EndSetup"
inline constexpr int kDscBody = 2;     // the page
inline constexpr int kDscTrailer = 3;  // after "%%PageTrailer" or "%%Trailer"
inline constexpr int kDscEnded = 4;    // after "%%EOF"

class LDxfParser : public LSimpleParser,
                   public LTimerCallbackInterface,
                   public LCvtCtxAbortListener {
 public:
  // ---- The engine's state (set up by vz_engine; the connection is used by vz_controller) --------

  // The conversion context; never null.
  LCvtCtx *ctx;
  // One-shot event of the time limit; scheduled only with o_time_limit_en.
  LTimerEvent timeLimitEvent;
  // Copy of the context's o_dsp_addr_or_name.
  XAString dspName;
  // The pooled controller connection for dspName, and the connection it holds (null when the pool
  // made none).
  AMem<LCvtConnection> connectionHandle;
  LCvtConnection *connection = nullptr;

  // ---- DXF reader state (vz_picture) ------------------------------------------------------------

  int32_t groupCode = -1;  // code of the current group; -1 before one is read
  XAString groupText;      // value of the last text group
  int32_t groupInt = 0;    // value of the last integer group
  double groupReal = 0.0;  // value of the last real group
  // What is wrong with the last real group's text as a number (nothing: kNone); its text and line
  // (from 1) name it when refused.
  enum class RealFault : uint8_t {
    kNone,
    kNotFinite,  // no number, "nan", "inf"
    kTooSmall,   // a denormal, or a value that underflowed to 0
    kTooLarge,   // 1e308 or beyond, where the parser clamps
  };
  RealFault groupRealFault = RealFault::kNone;
  const char *groupRealStart = "";  // in the parser's text
  int32_t groupLine = 0;
  LDxfHeldTriangle heldTriangle;
  // The box of the picture's points up to dxfMeasuredPoints, measured entity by entity so that an
  // entity that makes the drawing's size overflow is named.
  double dxfBox[6] = {0, 0, 0, 0, 0, 0};
  int32_t dxfMeasuredPoints = 0;
  // Kinds of entity in ENTITIES that were read past, ", "-separated in the order first met: the
  // reason given when a drawing yields no point.
  XAString skippedEntityKinds;
  // The layers of the LAYER table that are off or frozen: their names one after another, and
  // their keys sorted by hash.
  HArray<char> dxfHiddenLayerNames;
  HArray<LDxfLayerKey> dxfHiddenLayers;
  // Entities of the drawn kinds that were left out: on a layer that is off or frozen (the layers'
  // names as the entities give them, ", "-separated in the order first met), in paper space.
  XAString dxfLeftOutLayers;
  bool dxfLeftOutOnLayer = false;
  bool dxfLeftOutInPaperSpace = false;

  // ---- Boxes and the picture (set up by vz_engine, filled by the importers of vz_picture) -------

  // The drawing's frame (bounding box, metafile frame, bitmap size) in picture coordinates.
  bool frameKnown = false;
  double frameBox[6] = {-1, 1, -1, 1, -1, 1};  // x0, x1, y0, y1, z0, z1
  // Bounds of the imported picture, clipped to the frame and explicit boxes.
  bool boundsKnown = false;
  double boundsBox[6] = {0, 0, 0, 0, 0, 0};
  // Copies of o_clip_explicit and o_clip_xmin, o_clip_xmax, o_clip_ymin, o_clip_ymax.
  bool explicitClip = false;
  double explicitBox[4] = {0, 0, 0, 0};

  // The picture that is imported, processed and output.
  LPic pic;
  // The importer found every coordinate of pic and its extent finite, and nothing changed pic
  // since in a way that could make them overflow: Convert need not measure it again.
  bool sizeFiniteChecked = false;

  // ---- PostScript importer state (vz_picture) ---------------------------------------------------

  int32_t pathId = 0;          // running path number
  bool nonZeroWinding = true;  // fill rule of the paths being built (path flag 8)
  int32_t compoundDepth = 0;   // nesting of compound paths
  int32_t dscSection = kDscHeader;
  bool boundingBoxSeen = false;
  double psOffsetX = 0.0;  // added to every coordinate after reading...
  double psOffsetY = 0.0;
  double psScaleX = 0.001953125;  // ...which is then multiplied by these
  double psScaleY = 0.001953125;
  double operands[kPsOperandSlots] = {};       // [operandCount] operands; a text operand reads 0
  PsOperandInfo operandInfo[kPsOperandSlots];  // what each operand is beside its number
  int32_t operandCount = 0;
  LPicColor strokeColor;
  LPicColor fillColor;
  // A "%%EndSetup" line was met, so a page body was read (the reason given when nothing is drawn).
  bool pageBodySeen = false;
  // The text holds a "%%EndSetup" line, so "%%EndProlog" does not start the body.
  bool psEndSetupAhead = false;
  // The body's coordinate transform (a b c d e f: x' = a x + c y + e, y' = b x + d y + f) as
  // "translate", "scale" and "rotate" change it, and the transforms that "gsave" kept.
  double psMatrix[6] = {1, 0, 0, 1, 0, 0};
  std::vector<PsGState> psSaved;
  // The subpaths of a PostScript path before its last (currentPath), and the clip in force.
  std::vector<std::vector<LPicPoint>> psSubpaths;
  clip::Region psClip;
  // The page's top left corner in its own units (the box's, else a Letter page's), where the
  // device space of "setmatrix" starts.
  double psPageLeft = 0.0;
  double psPageTop = 792.0;
  uint32_t psColorOps = 0;
  size_t psSavedPoints = 0;  // points of the paths psSaved holds
  // Images read past (their data skipped), the line of the first, and the paths painted.
  int32_t psImages = 0;
  int32_t psFirstImageLine = 0;
  int32_t psPaintedPaths = 0;
  // The line (from 1) of the "scale" that last shrank the transform to a single point.
  int32_t psCollapsedLine = 0;
  const char *psCollapsedBy = "scale";  // the operator that did
  // The line (from 1) of the last "translate", and whether a point of the path being built lost
  // its place to it (a translation so large that the point's own coordinates round away in it).
  int32_t psTranslatedLine = 0;
  bool psPlaceLost = false;
  // The header's "%%BoundingBox: (atend)" was looked up in the trailer (once per text).
  bool psBoxLookedUp = false;
  int32_t psSaveDepth = 0;
  // Counts the changes of the path (subpaths and currentPath): a kept state whose epoch is the
  // reader's holds no copy of its own (see PsGState).
  uint64_t psPathEpoch = 0;
  // The area the last clip made of the path, kept for the next clip of the same path by the same
  // rule ("gsave clip grestore" over one path).
  uint64_t psClipAreaEpoch = UINT64_MAX;
  bool psClipAreaEvenOdd = false;
  clip::Region psClipArea;
  // The names the page defines, and the names defined at each level of the dictionary stack
  // ("begin" opens one, "end" drops its names).
  PsDefinitions psDefinitions;
  std::vector<std::vector<std::string>> psDefinedAt;
  // The definition being run (empty at the page's own level), where it was made, and how deep
  // definitions run one another.
  std::string psRunningName;
  int32_t psRunningLine = 0;
  int32_t psRunDepth = 0;
  // The procedures being run, innermost last: each one's end in the text and where the reading
  // goes on after it.
  std::vector<std::pair<const char *, const char *>> psRunStack;
  uint32_t psDefinitionCount = 0;
  int64_t psRunTokens = 0;        // tokens the definitions ran
  uint32_t psRunningBoundAt = 0;  // the running procedure's bind (0: not bound)

  // Size of one source unit in picture coordinates (the metafile importer sets it); 0: the
  // pipeline's early smoothing uses o_early_smoothing_res.
  double sourceResolutionX = 0.0;
  double sourceResolutionY = 0.0;

  // ---- Path builder state (vz_picture) ----------------------------------------------------------

  int32_t group = 0;  // written into every point of a path when not 0
  bool groupUsed = false;
  HArray<LPicPoint> currentPath;   // the path being built
  HArray<LPicPoint> closedPaths;   // finished figures of a metafile path bracket
  HArray<LEmfObject> objectTable;  // the metafile's object table (grow step 16)
  LPicPoint currentPoint;          // the importers' current position, in picture coordinates
  LPicColor penColor;
  LPicColor brushColor{0, 0, 0, -1};
  bool hasCurves = false;
  double curveScale = 0.00001;
  // The clip in force (picture coordinates): AddPath keeps only what lies inside it, cutting a
  // stroked path at its edge and closing a filled one along it (clip::ClipPicPath). The whole
  // plane, clipping nothing, unless an importer sets it.
  clip::Region drawClip;
  // The shape in currentPath is a filled area (a brush fills it), though it is added as a stroke:
  // the clip closes it along its edge. Cleared with the path.
  bool currentPathFilled = false;
  // Set once the picture, its path and its figures would pass kMaxPicturePoints, or more than the
  // conversion's budget lets a picture hold (twice, as the steps after the import hold it): the
  // import is refused naming the cap or the budget (the error set), and no point is held past it.
  bool pointCapPassed = false;
  int64_t pointCap = kMaxPicturePoints;  // lower only in tests

  // ---- Metafile importer state (vz_picture) -----------------------------------------------------

  bool inPathBracket = false;
  bool clockwiseArcs = false;
  bool headerSeen = false;
  uint8_t metafileHeader[kEmfHeaderCopyBytes] = {};
  // The metafile's mapping mode, window, viewport and world transform, and the states SAVEDC kept.
  emf::MappingState mapping;
  emf::SavedStates<LEmfDcState> savedStates;
  // The number (from 1) of the record being played, for the texts that refuse one.
  int64_t metafileRecordNumber = 0;
  // The outlines (picture coordinates, with the fill rule) last made a clip area by a clip
  // record, and the area made of them: a metafile that selects the same outlines again (a Windows
  // metafile's region, written anew for each selection) takes the area made before.
  std::vector<clip::Ring> lastClipRings;
  bool lastClipNonZero = false;
  clip::Region lastClipArea = clip::Region::Nothing();
  // Picture x = logical x * mapScaleX + logical y * mapXFromY + mapOffsetX, picture y = logical
  // x * mapYFromX + logical y * mapScaleY + mapOffsetY; the cross terms are 0 unless the world
  // transform turns or shears.
  double mapScaleX = 1.0, mapScaleY = 1.0;
  double mapXFromY = 0.0, mapYFromX = 0.0;
  double mapOffsetX = 0.0, mapOffsetY = 0.0;
  // The box in 0.01 mm the picture is placed by: the header's (emf::ReadHeaderBox), or where the
  // header gives none, the records' own extent once they are played (ownBoxKnown).
  emf::HeaderBox placingBox;
  bool ownBoxKnown = false;
  // The frame mapping last made of placingBox: picture x = frameScaleE * (x - frameCenterX),
  // picture y = -frameScaleF * (y - frameCenterY), x and y in 0.01 mm.
  double frameScaleE = 0.0, frameScaleF = 0.0, frameCenterX = 0.0, frameCenterY = 0.0;

  // ---- Construction, the time limit and the conversion: vz_engine (engine/) ---------------------

  // The engine over the input text (null: the empty text): connection, boxes, importer start
  // values, time limit. Failures go to the context's error record, which the caller checks.
  LDxfParser(LCvtCtx *context, const char *text);
  // Cancels the time limit (waiting while its callback runs) and releases everything.
  ~LDxfParser() override;
  LDxfParser(const LDxfParser &) = delete;
  LDxfParser &operator=(const LDxfParser &) = delete;

  // The time limit: sets the context's abort flag.
  void OnTimer() override;
  // A stop request (the time limit, the user's abort, the program's end) cuts the controller
  // transfer under way off at once (vz_engine).
  void OnAbortRequested() override;

  // Extents and picture 1, processing, colour options, output; false when nothing was output.
  [[nodiscard]] bool Convert(bool vectorSource, bool fillsPossible, XAString outputName);
  // Reports the picture's extents to the context and delivers picture 1; always true.
  [[nodiscard]] bool ReportExtents(bool vectorSource, XAString outputName);

  // ---- Path builder, import finishing and the ".PIC" reader: vz_picture (picture/) --------------

  // A ".PIC" picture file as the imported picture.
  [[nodiscard]] bool ImportPic(const char *fileName);

  void LineTo(double x, double y, const LPicColor &color);
  // Whether `more` points fit beside those the import holds (picture, path and figures) within
  // pointCap and the budget's memory; the first time they do not, the import is refused naming
  // the cap or the budget, and the step running (LCvtCtx::stepName).
  [[nodiscard]] bool WithinPointCap(int64_t more);
  // The point LineTo adds.
  static LPicPoint PathPoint(double x, double y, const LPicColor &color);
  void CurveTo(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
               double y3, double sx, double sy, const LPicColor &color);
  [[nodiscard]] bool GetOpenPathStart(LPicPoint &first);
  void ClosePath();
  void FinishPath();
  void ApplyPathAttributes(HArray<LPicPoint> &points, const LPicColor &color, bool stroke,
                           bool fill, bool hidden);
  // Adds the path to the picture (or drops it), clipped to drawClip: as a filled area when fill
  // or area is set.
  void AddPath(HArray<LPicPoint> &points, const LPicColor &color, bool stroke, bool fill,
               bool hidden, bool area = false);
  void AddCurrentPath(const LPicColor &color, bool stroke, bool fill, bool hidden);
  // pic := source, then the import finishing; always true.
  [[nodiscard]] bool TakePicture(const LPic &source);
  // The import finishing of every importer with o_auto_maximize: fits the lit part of pic inside
  // the frame and clip boxes to -1..1 and carries the boxes along.
  void FitImport();
  // Places the picture by its own extent, as FitImport fits it, where the box or transform that
  // placed it left nothing of it in the frame; that extent becomes the frame.
  void PlaceByDrawnExtent();
  void ResetImport();
  // The AutoCAD Color Index table (white with index 0 outside 0..255).
  static LPicColor GetDxfColor(int aci);
  bool IsGroup(int code, const char *text) const;
  bool IsObjectIndex(int i) const;

  // ---- PostScript and Illustrator importer: vz_picture (picture/) -------------------------------

  [[nodiscard]] bool ImportPostScript(const char *fileName);
  [[nodiscard]] bool ReadPostScript();
  // One token of the page (a number, a string, a composite operand, a name run) starting with
  // c at the cursor; false when the reading must stop.
  [[nodiscard]] bool ReadPageToken(char c);
  [[nodiscard]] bool ReadDscComment();
  // The box that "%%BoundingBox: (atend)" defers to the trailer, read where the header's would be.
  [[nodiscard]] bool ReadTrailerBoundingBox();
  // Passes over the bytes or lines that "%%BeginBinary: n" or "%%BeginData: n ..." announces.
  [[nodiscard]] bool SkipDataSection(bool beginData);
  [[nodiscard]] bool ReadStarOperator();
  // A name of the page: the file's own definition where it made one, else the reader's operator.
  [[nodiscard]] bool ExecName(const char *name);
  // The reader's operator of that name, whatever the file defined it to be.
  [[nodiscard]] bool ExecBuiltin(const char *name);
  // "def", "load", "bind", "begin", "end", "pop", "exch": the definitions and the operands; false
  // when the name is none of them or the operands are not of the forms followed (handled false).
  [[nodiscard]] bool ExecDefinitionOperator(const XAString &op, bool &handled);
  [[nodiscard]] bool RunDefinition(const std::string &name, const PsDefinition &d);
  // Where the next token stands: after the cursor, or after the procedures that end there.
  const char *PageTextAhead() const;
  // Takes the work from the conversion's budget; false, the file refused naming the step, when
  // the budget cannot pay.
  [[nodiscard]] bool SpendPostScript(int64_t units, const char *step);
  // Refuses the file for the budget the step passed; false.
  bool RefuseForBudget(const char *step);
  // Before the path changes: the states kept at this epoch get their copy of it. False when the
  // copies would pass their bound (refused).
  [[nodiscard]] bool PathWillChange();
  [[nodiscard]] bool ExecOperator(const char *name);
  // Operators of the coordinate transform and the operand stack that Illustrator 1.x bodies use;
  // false when the name is none of them.
  [[nodiscard]] bool ExecTransformOperator(const XAString &op);
  // The operand pair (x, y) through psMatrix.
  void TransformPoint(double &x, double &y);
  // A composite operand at the cursor ("[...]", "{...}", "<<...>>", "<...>", "<~...~>", "/name")
  // pushed whole; false when the reading must stop (a refusal or a malformed number inside).
  [[nodiscard]] bool ReadCompositeOperand();
  // PostScript's own path, paint, matrix, clip, colour and image operators; false when the name
  // is none of them (handled false) or the file is refused (handled true).
  [[nodiscard]] bool ExecPageOperator(const XAString &op, bool &handled);
  // "image", "imagemask" and "colorimage": the data that follows in the text is passed over.
  [[nodiscard]] bool ReadImage(const XAString &op);
  // Paints the whole current path (every subpath) with an Illustrator painting operator's rule.
  void PaintPath(char op);
  // The path's subpaths and currentPath emptied.
  void DiscardPath();
  // The current path made a region of the clip (PostScript's "clip" / "eoclip", Illustrator's
  // "W"); the path stays. False when its outlines cannot be made a region (the file is refused).
  [[nodiscard]] bool ClipWithPath(bool evenOdd);
  // False when the paths the saved states would hold pass kPsSavedPointsLimit (refused).
  [[nodiscard]] bool SaveGraphicsState();
  // False, the file refused, when the path cannot be painted where the transform put it (a page
  // scaled to a point, coordinates lost in a far translation).
  [[nodiscard]] bool PaintAllowed();
  void RestoreGraphicsState();
  [[nodiscard]] bool PushOperand(double value, const PsOperandInfo &info);
  // Refuses the file: the conversion's error becomes the text and the reading stops.
  void RefusePostScript(const XAString &why);
  [[nodiscard]] bool ReadNumberOperand();
  [[nodiscard]] bool PushNumber(double value);
  [[nodiscard]] bool PushText(const XAString &text);
  int NeedOperands(int n, const char *operatorName);
  void ClearOperands();
  void ClearPath();
  void ClearPointList(HArray<LPicPoint> &points);
  void SetRgbColor(bool stroke, double r, double g, double b);
  void SetCmykColor(bool stroke, double c, double m, double y, double k, bool custom, double tint);
  void NextPathId();
  void BeginCompound();
  void EndCompound();
  void ResetPostScriptState();
  void MoveTo(double x, double y, const LPicColor &color);
  void FlushPath(bool stroke, bool fill, bool hidden);

  // ---- DXF importer: vz_picture (picture/) ------------------------------------------------------

  [[nodiscard]] bool ImportDxf(const char *fileName);
  [[nodiscard]] bool ReadGroup();
  // A plain decimal number at the cursor (sign, digits, decimal point, digits) into out, the
  // cursor after it, as ReadDouble reads it; false, nothing moved, for any other text.
  [[nodiscard]] bool ReadPlainReal(double &out) noexcept;
  bool IsGroupCode(int n) const;
  [[nodiscard]] bool SkipToGroup(int n, const char *text);
  [[nodiscard]] bool FindSection(int n, const char *text);
  // The sections up to ENTITIES (true there); of them the TABLES section's LAYER records are read.
  [[nodiscard]] bool FindDxfEntities();
  // One LAYER record (the current group is its (0, "LAYER")): noted when the layer is off or
  // frozen.
  [[nodiscard]] bool ReadDxfLayer();
  // Whether an entity on `layer` (its group 8; empty: layer "0") and in paper space or not is
  // drawn; one that is not is noted for the reason given when nothing is drawn.
  bool DrawsDxfEntity(const XAString &layer, bool paperSpace);
  [[nodiscard]] bool ReadEntities();
  // Adds the current (0, kind) group's kind to skippedEntityKinds once.
  void NoteSkippedEntity();
  [[nodiscard]] bool ReadPolyline();
  [[nodiscard]] bool Read3dLine();
  [[nodiscard]] bool Read3dFace();
  // held: the points are the path's or the figures' (counted against the cap already).
  void AppendToPicture(const LPicPoint *points, int n, bool held = false);
  void AddFace(const LPicPoint *points, int n);
  // False, with the error naming the entity, the group and its line, when the current group is a
  // coordinate whose text is not a finite number.
  // A coordinate whose text the file's end cuts off is named as the end inside `within` (the
  // entity that holds it) at withinLine instead.
  [[nodiscard]] bool CheckDxfCoordinate(const char *entity, const char *within, int32_t withinLine);
  // False, with the error naming the entity and its line, when the points the entity added make
  // the drawing's extent (or a face's normal) overflow.
  [[nodiscard]] bool MeasureDxfEntity(const char *entity, int32_t line);
  // After ReadGroup failed inside an entity: the error says the file ends inside it at its line
  // (or names the parser's complaint), unless the reading was stopped or failed already.
  void RefuseCutEntity(const char *entity, int32_t line);

  // ---- Metafile importer: vz_picture (picture/); records are [size] bytes, size from the record

  [[nodiscard]] bool ImportMetafile(const char *fileName, const XAString &metafileBytes);
  [[nodiscard]] bool PlayRecords(const uint8_t *begin, const uint8_t *end);
  [[nodiscard]] bool PlayRecord(const uint8_t *record, int32_t size);
  // The clip records; false, with the error set, when one refuses the file.
  [[nodiscard]] bool PlayClipRecord(const uint8_t *record, int32_t size);
  void ResetMapping();
  void UpdateMapping();
  // Where the header gives no box: places the played picture by the records' own extent.
  void PlaceByOwnExtent();
  bool ChooseShapeColor(LPicColor &out, bool stroke, bool fill);
  bool BeginShape(LPicColor &out, bool stroke, bool fill);
  void EndShape(const LPicColor &color, bool stroke, bool fill);
  static LPicColor ColorFromColorRef(uint32_t word);
  [[nodiscard]] bool EnsureObjectSlot(int index);
  void DrawPoly(const uint8_t *record, int32_t size, bool bezier, bool closed, bool fromCurrent);
  void DrawPolyPoly(const uint8_t *record, int32_t size, bool closed);
  void DrawRectangle(const uint8_t *record, int32_t size);
  void DrawEllipse(const uint8_t *record, int32_t size);
  void DrawRoundRect(const uint8_t *record, int32_t size);
  void DrawArc(const uint8_t *record, int32_t size, bool pie, bool chord, bool arcTo);

  // ---- Bitmap front-ends and the tracer: vz_tracer (tracer/) ----------------------------
  // Each front-end reads its file with a raster reader of vz_picture (picture/bitmap/) and hands
  // the image to the tracer, which calls pipeline steps (MarkTracedCorners, TouchUpBlanks): hence
  // a library of their own above vz_pipeline.

  [[nodiscard]] bool ImportBmp(const char *fileName, const XAString &jobData);
  [[nodiscard]] bool ImportJpeg(const char *fileName, const XAString &jobData);
  [[nodiscard]] bool ImportPng(const char *fileName, const XAString &jobData);
  [[nodiscard]] bool ImportTiff(const char *fileName, const XAString &jobData);
  [[nodiscard]] bool ImportMetafileAsBitmap(const char *fileName, const XAString &jobData);
  [[nodiscard]] bool ImportGif(const char *fileName, XAString jobData);
  // The common bitmap road: stage image 1, trace image, tracer. Records traceGreys; a bitmap of
  // one colour or too small to hold a figure is never traced, and with stopInklessTrace neither is
  // one whose greys give no ink (false, no error stored).
  [[nodiscard]] bool ConvertBitmap(const LHMemPtr &bitmap);
  LTraceGreys traceGreys;
  // Set by the engine where a trace without a line is refused anyway: the tracing is then
  // skipped as soon as the greys show it (a picture of one colour costs no grey copy or scaling).
  bool stopInklessTrace = false;
  // A front-end's reader result: merged into the context's error when it failed, else the bitmap
  // goes to ConvertBitmap.
  [[nodiscard]] bool TraceRead(const CError &read, const LHMemPtr &bitmap);
  // The whole tracing of the trace image (and the colour image, or null) into pic.
  [[nodiscard]] bool TraceBitmap(LTraceBitmap &image, LTraceBitmap *colours);

  // ---- Processing pipeline: vz_pipeline (pipeline/) ---------------------------------------------

  [[nodiscard]] bool ProcessPicture(bool vectorSource, bool fillsPossible);

  // ---- The controller link and the output: vz_controller (controller/) --------------------------

  [[nodiscard]] bool ConnectDsp();
  [[nodiscard]] bool WriteOutput(XAString outputName);
  [[nodiscard]] bool WritePicToCatalog(XAString pictureName, XAString catalogDir);
};

// ---- The conversion of one input and the reader table: vz_engine (engine/) ----------------------

// One guarded attempt: clears the context's error record, converts (an exception becomes a text
// naming the step it stopped, LCvtCtx::stepName, and whether memory ran out; a conversion the
// time limit stopped kTimeLimitReachedText), tells the context's ready callback and returns a
// copy of the error record.
inline constexpr const char *kTimeLimitReachedText = "Time limit reached!";
[[nodiscard]] CError ConvertFileGuarded(LCvtCtx &ctx, const XAString &fileName, XAString jobData);
// The choice of the road by the file name's extension and the road itself.
void ConvertFile(LCvtCtx &ctx, const XAString &fileName, XAString jobData);

// ---- File helpers of the importers: vz_picture (picture/) ---------------------------------------

// The whole file as one string ("Read error!" in error when it cannot be opened).
XAString ReadWholeFile(const char *path, CError &error, bool replaceNul);
// The text with every NUL byte as 0x01: a copy, or the text itself (shared) when it has none.
XAString ReplaceNulBytes(const XAString &text);
// A DXF file's bytes as the text the DXF reader reads, NUL bytes as ReplaceNulBytes makes them: a
// UTF-8 byte-order mark is passed over, and a UTF-16 text (with its mark) becomes Windows-1252,
// each character it lacks a '?'. A binary DXF is refused with a text that says so (error set, the
// empty text).
XAString DxfTextOf(const XAString &bytes, CError &error);
// An EPS file's bytes as the text the PostScript reader reads, NUL bytes as ReplaceNulBytes makes
// them: a file with the DOS EPS binary header (C5 D0 D3 C6, then the PostScript section's offset
// and length, little-endian) gives that section and nothing else; a header whose section does
// not lie inside the file is refused (error set, the empty text).
XAString PostScriptTextOf(const XAString &bytes, CError &error);
inline constexpr const char *kBinaryDxfText =
    "This is a binary DXF drawing, which this reader does not read: save the drawing as a DXF "
    "text (ASCII) file!";
