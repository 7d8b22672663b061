#pragma once
// The station editor of the Home page: adds, edits, removes and reorders the stations of
// "config.json" (name, stream address, picture file). Every change is written at once, atomically,
// in the file's own format (see TStationDirectory).
//
// A new or changed address is looked at first (AddressWarning: a quote, a control character, a
// scheme the player cannot open); a doubtful one is shown with why and not tried. Otherwise it is
// tried (ProbeAddress, on a worker thread, the buttons held meanwhile), and when it cannot be
// opened the probe's message is shown. Either way "Save anyway" keeps the change regardless. While the file has a fault the editor shows why and refuses every change, so
// the stations after the fault, which the list does not hold, are never lost.
//
// Thread safety: UI thread only. The probe's worker reaches the dialog only through
// PostToUiThread. Before it goes, the dialog stops the check (a stalled address would otherwise
// hold it up to the probe's 30 s limit) and waits for the worker, serving the UI.

#include "stations/StationDirectory.h"
#include "stations/ui/AddressCheck.h"

#include <QDialog>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace lumenote {

// Asks for a picture file; an empty name means the user cancelled.
using TPictureFileProvider = std::function<QString(QWidget* parent, const QString& current)>;

class TStationEditor : public QDialog {
 public:
  // file is "config.json"; pictureBase the folder relative picture paths are read from.
  TStationEditor(std::filesystem::path file, std::filesystem::path pictureBase,
                 QWidget* parent = nullptr);
  ~TStationEditor() override;

  const TStationDirectory& Directory() const { return FDirectory; }
  bool Probing() const { return FProbe != nullptr; }

  void SetAddressCheck(TAddressCheck check) { FAddressCheck = std::move(check); }
  void SetPictureFileProvider(TPictureFileProvider provider);

  // Called after every change written to the file (the window reloads its list).
  std::function<void()> OnSaved;

  QListWidget* lstStations;
  QLineEdit* edtName;
  QLineEdit* edtUrl;
  QLineEdit* edtImage;
  QPushButton* btnPicture;
  QPushButton* btnAdd;
  QPushButton* btnApply;
  QPushButton* btnRemove;
  QPushButton* btnUp;
  QPushButton* btnDown;
  QPushButton* btnSaveAnyway;
  QPushButton* btnClose;
  QLabel* lblMessage;

 private:
  // A change waiting for its address check: the directory as it would be saved, and the row to
  // select afterwards.
  struct TPending {
    TStationDirectory directory;
    int selectRow = -1;
  };
  struct TProbeRun;

  void BuildLayout();
  void Connect();
  void FillList(int selectRow);
  void ShowSelected();
  TStationFields Fields() const;
  void UpdateButtons();
  void ShowMessage(const QString& text, bool error);

  void AddStation();
  void ApplyToSelected();
  void RemoveSelected();
  void MoveSelected(int step);
  void ChoosePicture();

  // Runs edit on a copy of the directory; a refused edit shows its reason and returns nothing.
  std::optional<TStationDirectory> Edited(const std::function<void(TStationDirectory&)>& edit);
  void CheckAddressThenSave(TPending pending, const std::string& address);
  void AddressChecked(const std::string& address, const std::string& failure);
  void DropPending();
  bool Save(TPending pending);
  void WaitForProbe();

  TStationDirectory FDirectory;
  TAddressCheck FAddressCheck = ProbeAddress;
  TPictureFileProvider FPictureFileProvider;
  std::optional<TPending> FPending;
  std::shared_ptr<TProbeRun> FProbe;  // while an address is tried
};

}  // namespace lumenote
