// The five pages of the row properties dialog. Each page loads its controls and values from a
// row, stores them back, and reports every accepted change to the owner at once. Check boxes and
// radio buttons are plain buttons the page sets and reads; edits, the priority spin and the
// parameter-set combo box are bound to named values.
//
// Common rules: a load switches the page's notifications off, so loading never reports a change;
// a completed change of a page's value reports (typing reports when the edit is completed); each
// refusal shows its message, restores the previous choice and moves the focus to the field that
// must be filled, and reports nothing.
#pragma once

#include <cstdint>
#include <functional>

#include "system/defines/harray.h"
#include "system/defines/xastring.h"
#include "values/controls/lcombobox.h"
#include "values/controls/ldialog.h"
#include "values/controls/ledit.h"
#include "values/controls/lspin.h"
#include "values/core/lvaluehandlert.h"
#include "values/core/lvaluetyped.h"

class IDspDeviceList;
class IRowPropertiesOwner;
class LConverterListElement;
class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QObject;
class QUrl;

class LRowPropertiesSubDialogBase {
 public:
  virtual ~LRowPropertiesSubDialogBase() = default;

  virtual void SetParameterNames(const HArray<XAString> &) {}
  virtual void LoadFromRow(LConverterListElement &) {}
  virtual void StoreToRow(LConverterListElement &) {}

  void SetOwner(IRowPropertiesOwner *owner) { owner_ = owner; }
  IRowPropertiesOwner *GetOwner() const { return owner_; }
  // Reports to the owner unless notifications are off.
  void NotifyOwner(bool reconvert);

 protected:
  // Switches notifications off for its lifetime (loads, browsed folders) and back to what they
  // were.
  class Quiet {
   public:
    explicit Quiet(LRowPropertiesSubDialogBase &b) : b_(b), was_(b.notify_) { b.notify_ = false; }
    ~Quiet() { b_.notify_ = was_; }
    Quiet(const Quiet &) = delete;
    Quiet &operator=(const Quiet &) = delete;

   private:
    LRowPropertiesSubDialogBase &b_;
    bool was_;
  };

  IRowPropertiesOwner *owner_ = nullptr;
  bool notify_ = true;
};

// The page part every row properties page shares: values registered by the page, receive
// references with the page as target, the filter for incomplete keyboard changes.
class LRowPropertiesPage : public LDialog,
                           public LRowPropertiesSubDialogBase,
                           public LMsgReceiverInterface,
                           public LValueNotifyMsgDecoder {
 public:
  ~LRowPropertiesPage() override;
  bool Receive(LMsg &m) override { return Decode(m); }

  // A widget of the page's template by id.
  QWidget *Item(int32_t id) const;
  QAbstractButton *Button(int32_t id) const;
  bool IsChecked(int32_t id) const;
  void SetChecked(int32_t id, bool checked);

 protected:
  // Registers a handler under its name and binds a receive reference to it with the page as
  // target; a failure makes the page's creation fail.
  void Register(LValueHandler &handler, const char *name, LMsgRegistryFromRef &ref);
  // Clicks of a template button reach the handler with the page's object.
  template <class Page>
  void OnClick(int32_t id, void (Page::*handler)());
  bool OnInitDialog() override;
  // A change typed but not completed (keyboard without the end phase).
  static bool IsIncompleteKeyboardChange(const LValueNotifyMsg &m) {
    return (m.flags & LValueMsg::kFlagKeyboard) != 0 && (m.flags & LValueMsg::kPhaseEnd) == 0;
  }
  // The text of a text value (committed).
  static XAString CommittedText(const LValueHandlerT<LValueString> &h);
  static void SetTextQuietly(LValueHandler &h, const XAString &text);
  // "Browse...": a folder browser starting at the value's folder; a chosen folder becomes the
  // value and is reported once.
  // True when a folder was chosen (and reported); a folder the page refuses (AcceptFolder) is
  // as if none was chosen.
  bool BrowseFolder(LValueHandlerT<LValueString> &h, const char *title);
  // Whether the page takes the folder chosen for the value (it tells the user why not).
  virtual bool AcceptFolder(const LValueHandlerT<LValueString> &, const XAString &) { return true; }

 private:
  void ConnectClick(int32_t id, std::function<void(LRowPropertiesPage &)> call);
  bool registered_ = true;
};

template <class Page>
void LRowPropertiesPage::OnClick(int32_t id, void (Page::*handler)()) {
  ConnectClick(id, [handler](LRowPropertiesPage &p) { (static_cast<Page &>(p).*handler)(); });
}

// "General": enable, priority, parameter set.
class LRowPropertiesSubDialogGeneral : public LRowPropertiesPage {
 public:
  static constexpr int32_t kTemplate = 1059;
  LRowPropertiesSubDialogGeneral();
  ~LRowPropertiesSubDialogGeneral() override;

  void SetParameterNames(const HArray<XAString> &names) override;
  void LoadFromRow(LConverterListElement &row) override;
  void StoreToRow(LConverterListElement &row) override;
  void OnChanged(LValueNotifyMsg &m) override;

  LComboboxString &ParameterBox() { return names_; }
  LEditInt &PriorityEdit() { return priorityEdit_; }

 protected:
  void DoDataExchange() override;
  bool OnInitDialog() override;

 private:
  void OnEnable() { NotifyOwner(false); }
  void OnEdit();
  void OnSaveAs();

  LValueHandlerT<LValueInt> priority_;
  LValueHandlerFromRef priorityRef_;
  LEditInt priorityEdit_;
  LSpin prioritySpin_;
  LComboboxString names_;
  // A row priority outside the value's range stays in the row until the user changes the field.
  int32_t loadedPriority_ = 0;
  bool priorityEdited_ = false;
};

// "Laser Device": live output, the output device (refreshed every second), load into memory.
class LRowPropertiesSubDialogDSP : public LRowPropertiesPage {
 public:
  static constexpr int32_t kTemplate = 1061;
  static constexpr int32_t kRefreshMs = 1000;
  static constexpr const char *kAutomatic = "<automatic>";
  static constexpr const char *kNotFound = " (not found)";

  explicit LRowPropertiesSubDialogDSP(IDspDeviceList *devices);
  ~LRowPropertiesSubDialogDSP() override;

  void LoadFromRow(LConverterListElement &row) override;
  void StoreToRow(LConverterListElement &row) override;

  // Adds the controllers announced now (never removes one).
  void FillList();
  // The device name the selection stands for: "" for "<automatic>".
  XAString GetSelectedDevice() const;
  QComboBox *DeviceBox() const;
  // The refresh timer's id, 0 while it is stopped.
  int GetTimerId() const { return timerId_; }
  // Page window events (timer, show, hide).
  bool OnPageEvent(QObject *watched, int type, int timerId);

 protected:
  bool OnInitDialog() override;
  void OnWindowGone() override;

 private:
  void StartTimer();
  void StopTimer();
  void OnPreview();
  void OnMemory();
  void OnDeviceChosen();

  IDspDeviceList *devices_;
  bool started_ = false;
  int timerId_ = 0;
  QObject *filter_ = nullptr;  // a child of the page window
};

// "Clipboard Watch".
class LRowPropertiesSubDialogClipWatch : public LRowPropertiesPage {
 public:
  static constexpr int32_t kTemplate = 1062;
  void LoadFromRow(LConverterListElement &row) override;
  void StoreToRow(LConverterListElement &row) override;

 protected:
  bool OnInitDialog() override;

 private:
  void OnAnyClick() { NotifyOwner(false); }
};

// Opens a folder with the desktop's default program (a file:// URL); tests replace it.
using DirectoryOpener = std::function<bool(const QUrl &url)>;
void SetDirectoryOpener(DirectoryOpener opener);
// "Explore...": only an existing directory is opened; any other text gives "Directory '%s' does
// not exist!". Nothing is reported to the owner.
void ExploreDirectory(const XAString &path);

// "Destination" (where and how the converted files are stored).
class LRowPropertiesSubDialogDestination : public LRowPropertiesPage {
 public:
  static constexpr int32_t kTemplate = 1060;
  static constexpr int32_t kCatalogNameLength = 14;
  LRowPropertiesSubDialogDestination();
  ~LRowPropertiesSubDialogDestination() override;

  void LoadFromRow(LConverterListElement &row) override;
  void StoreToRow(LConverterListElement &row) override;
  void OnChanged(LValueNotifyMsg &m) override;

  LEditString &DestinationEdit() { return destinationEdit_; }
  LEditString &CatalogEdit() { return catalogEdit_; }
  LEditString &FramesEdit() { return framesEdit_; }

 protected:
  void DoDataExchange() override;
  bool OnInitDialog() override;

 private:
  void OnBrowse();
  void OnExplore();
  void OnNamingAutomatic();
  void OnNamingFixed();
  void OnExistingRule();
  void OnFlag() { NotifyOwner(false); }

  LValueHandlerT<LValueString> destination_;
  LValueHandlerT<LValueString> catalog_;
  LValueHandlerT<LValueInt> frames_;
  LValueHandlerFromRef destinationRef_;
  LValueHandlerFromRef catalogRef_;
  LValueHandlerBiRef framesRef_;
  LEditString destinationEdit_;
  LEditString catalogEdit_;
  LEditString framesEdit_;
  QButtonGroup *existing_ = nullptr;
  QButtonGroup *naming_ = nullptr;
};

// "Directory Watch" (the watched folder and what becomes of a converted file).
class LRowPropertiesSubDialogDirWatch : public LRowPropertiesPage {
 public:
  static constexpr int32_t kTemplate = 1063;
  LRowPropertiesSubDialogDirWatch();
  ~LRowPropertiesSubDialogDirWatch() override;

  void LoadFromRow(LConverterListElement &row) override;
  void StoreToRow(LConverterListElement &row) override;
  void OnChanged(LValueNotifyMsg &m) override;
  // A done folder that is the watched folder or inside it is refused (a file moved there came
  // back and was converted without end), whichever of the two is chosen last.
  bool AcceptFolder(const LValueHandlerT<LValueString> &h, const XAString &folder) override;

  int32_t GetDisposal() const { return disposal_; }
  // Checks exactly the button of the disposal (none for 4).
  void ShowDisposal(int32_t disposal);
  LEditString &WatchEdit() { return watchEdit_; }
  LEditString &DoneEdit() { return doneEdit_; }

 protected:
  void DoDataExchange() override;
  bool OnInitDialog() override;

 private:
  void OnEnable();
  void OnBrowseWatch();
  void OnBrowseDone();
  void OnExplore();
  void OnDelete();
  void OnMove();
  int32_t CheckedDisposal() const;

  LValueHandlerT<LValueString> watch_;
  LValueHandlerT<LValueString> done_;
  LValueHandlerFromRef watchRef_;
  LValueHandlerFromRef doneRef_;
  LEditString watchEdit_;
  LEditString doneEdit_;
  QButtonGroup *disposals_ = nullptr;
  int32_t disposal_ = 0;
  XAString watchTaken_, doneTaken_;  // the folders last taken, which a refused one goes back to
};
