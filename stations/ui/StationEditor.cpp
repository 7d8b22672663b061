/*
 * Implements the station editor dialog. Add, Apply, Remove, Up and Down each edit a copy of
 * FDirectory through Edited. The copy is either saved at once, or parked in FPending while its new
 * address is checked. The check runs on a TProbeRun worker, which posts its result to
 * AddressChecked; that method saves the change or shows the failure with "Save anyway". While
 * FProbe is set, the buttons are held and DropPending leaves FPending alone, so the change
 * awaiting its check cannot be swapped out. Save writes the file first and adopts the new
 * directory only when the write succeeds.
 */
#include "stations/ui/StationEditor.h"

#include "platform/UiThread.h"
#include "store/JsonFile.h"

#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <stop_token>
#include <utility>

namespace lumenote {

// The worker sets finished only after posting its result. WaitForProbe serves the UI thread until
// finished is true and only then joins.
struct TStationEditor::TProbeRun {
  std::thread thread;
  std::atomic<bool> finished{false};
  // Requested when the dialog no longer wants the result: the check ends early, its result is
  // dropped.
  std::stop_source stop;
};

namespace {

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

QString KeepAnywayHint() {
  return QStringLiteral("\nCorrect the address, or keep the station with \"Save anyway\".");
}

}  // namespace

TStationEditor::TStationEditor(std::filesystem::path file, std::filesystem::path pictureBase,
                               QWidget* parent)
    : QDialog(parent),
      lstStations(new QListWidget(this)),
      edtName(new QLineEdit(this)),
      edtUrl(new QLineEdit(this)),
      edtImage(new QLineEdit(this)),
      btnPicture(new QPushButton(QStringLiteral("Browse\u2026"), this)),
      btnAdd(new QPushButton(QStringLiteral("Add"), this)),
      btnApply(new QPushButton(QStringLiteral("Apply"), this)),
      btnRemove(new QPushButton(QStringLiteral("Remove"), this)),
      btnUp(new QPushButton(QStringLiteral("Up"), this)),
      btnDown(new QPushButton(QStringLiteral("Down"), this)),
      btnSaveAnyway(new QPushButton(QStringLiteral("Save anyway"), this)),
      btnClose(new QPushButton(QStringLiteral("Close"), this)),
      lblMessage(new QLabel(this)),
      FDirectory(TStationDirectory::Load(file, pictureBase)) {
  setWindowTitle(QStringLiteral("Stations"));
  setObjectName(QStringLiteral("StationEditor"));
  const QString base = FromUtf8(pictureBase.string());
  // Opens the dialog in the picture folder when the field is empty, else at the field's text.
  // SetPictureFileProvider can replace this.
  FPictureFileProvider = [base](QWidget* owner, const QString& current) {
    return QFileDialog::getOpenFileName(owner, QStringLiteral("Picture"),
                                        current.isEmpty() ? base : current,
                                        QStringLiteral("Pictures (*.png *.jpg *.jpeg *.bmp)"));
  };
  BuildLayout();
  Connect();
  // Selects the first station when there is one. Otherwise -1 selects nothing, which leaves the
  // fields free for Add.
  FillList(FDirectory.Count() > 0 ? 0 : -1);
  // A fault also makes UpdateButtons disable every editing button.
  if (FDirectory.Fault()) {
    ShowMessage(QStringLiteral("The station list stops at a fault in %1 (%2). Nothing can be saved "
                               "until the file is corrected, or every station after the fault "
                               "would be lost.")
                    .arg(FromUtf8(file.filename().string()), FromUtf8(*FDirectory.Fault())),
                true);
  }
  UpdateButtons();
}

TStationEditor::~TStationEditor() { WaitForProbe(); }

void TStationEditor::WaitForProbe() {
  if (!FProbe) return;
  // FProbe is moved out first so Probing() turns false. The stop makes the worker's posted task
  // skip AddressChecked.
  const std::shared_ptr<TProbeRun> run = std::move(FProbe);
  run->stop.request_stop();
  ServeUiUntil([&run] { return run->finished.load(); });
  run->thread.join();
}

void TStationEditor::SetPictureFileProvider(TPictureFileProvider provider) {
  // An empty provider is ignored, so FPictureFileProvider keeps a callable.
  if (provider) FPictureFileProvider = std::move(provider);
}

void TStationEditor::BuildLayout() {
  auto* order = new QHBoxLayout;
  order->addWidget(btnUp);
  order->addWidget(btnDown);
  order->addStretch(1);
  order->addWidget(btnRemove);
  auto* left = new QVBoxLayout;
  left->addWidget(lstStations, 1);
  left->addLayout(order);

  auto* picture = new QHBoxLayout;
  picture->addWidget(edtImage, 1);
  picture->addWidget(btnPicture);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Name"), edtName);
  form->addRow(QStringLiteral("Stream address"), edtUrl);
  form->addRow(QStringLiteral("Picture file"), picture);
  auto* edits = new QHBoxLayout;
  edits->addStretch(1);
  edits->addWidget(btnAdd);
  edits->addWidget(btnApply);
  auto* right = new QVBoxLayout;
  right->addLayout(form);
  right->addLayout(edits);
  right->addStretch(1);

  auto* top = new QHBoxLayout;
  top->addLayout(left, 2);
  top->addLayout(right, 3);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(lblMessage, 1);
  bottom->addWidget(btnSaveAnyway);
  bottom->addWidget(btnClose);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  layout->addLayout(bottom);

  lblMessage->setWordWrap(true);
  lblMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Hidden until a change waits in FPending; UpdateButtons shows it.
  btnSaveAnyway->hide();
  edtUrl->setPlaceholderText(QStringLiteral("http://"));
  resize(640, 360);
}

void TStationEditor::Connect() {
  // Changing the selection or typing discards a change that failed its check, so "Save anyway"
  // cannot save values that no longer match the fields.
  connect(lstStations, &QListWidget::currentRowChanged, this, [this] {
    DropPending();
    ShowSelected();
    UpdateButtons();
  });
  for (QLineEdit* edit : {edtName, edtUrl, edtImage}) {
    connect(edit, &QLineEdit::textEdited, this, [this] { DropPending(); });
  }
  connect(btnAdd, &QPushButton::clicked, this, [this] { AddStation(); });
  connect(btnApply, &QPushButton::clicked, this, [this] { ApplyToSelected(); });
  connect(btnRemove, &QPushButton::clicked, this, [this] { RemoveSelected(); });
  connect(btnUp, &QPushButton::clicked, this, [this] { MoveSelected(-1); });
  connect(btnDown, &QPushButton::clicked, this, [this] { MoveSelected(1); });
  connect(btnPicture, &QPushButton::clicked, this, [this] { ChoosePicture(); });
  connect(btnSaveAnyway, &QPushButton::clicked, this, [this] {
    // The change is taken out before DropPending clears FPending, then saved without any check.
    if (!FPending) return;
    TPending pending = std::move(*FPending);
    DropPending();
    Save(std::move(pending));
  });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
}

void TStationEditor::FillList(int selectRow) {
  // Blocking the signals keeps the clear and reselect from firing currentRowChanged, which would
  // drop a pending change. ShowSelected is called directly instead.
  const QSignalBlocker blocker(lstStations);
  lstStations->clear();
  for (size_t i = 0; i < FDirectory.Count(); ++i) {
    lstStations->addItem(FromUtf8(FDirectory.Station(i).name));
  }
  lstStations->setCurrentRow(selectRow);
  ShowSelected();
}

void TStationEditor::ShowSelected() {
  const int row = lstStations->currentRow();
  if (row < 0) return;  // the fields keep what was typed, ready for Add
  const TStationFields station = FDirectory.Station(static_cast<size_t>(row));
  edtName->setText(FromUtf8(station.name));
  edtUrl->setText(FromUtf8(station.url));
  edtImage->setText(FromUtf8(station.image));
}

TStationFields TStationEditor::Fields() const {
  // Each field is trimmed of surrounding whitespace before it reaches the directory.
  return {edtName->text().trimmed().toStdString(), edtImage->text().trimmed().toStdString(),
          edtUrl->text().trimmed().toStdString()};
}

void TStationEditor::UpdateButtons() {
  // Editing is held both for a faulty file and while a check runs. The picture button is held only
  // while a check runs.
  const bool editable = !FDirectory.Fault() && !Probing();
  const int row = lstStations->currentRow();
  const int count = lstStations->count();
  btnAdd->setEnabled(editable);
  btnApply->setEnabled(editable && row >= 0);
  btnRemove->setEnabled(editable && row >= 0);
  btnUp->setEnabled(editable && row > 0);
  btnDown->setEnabled(editable && row >= 0 && row + 1 < count);
  btnPicture->setEnabled(!Probing());
  // Shown only when a change waits and no check is running, which means after a warning or a
  // failed check.
  btnSaveAnyway->setVisible(FPending.has_value() && !Probing());
  btnSaveAnyway->setEnabled(editable);
}

void TStationEditor::ShowMessage(const QString& text, bool error) {
  lblMessage->setText(text);
  lblMessage->setStyleSheet(error ? QStringLiteral("color: #b00020;") : QString());
}

std::optional<TStationDirectory> TStationEditor::Edited(
    const std::function<void(TStationDirectory&)>& edit) {
  // The edit runs on a copy, so a refused edit or a failed save leaves FDirectory as it was. Only
  // EStationEditError is caught here.
  TStationDirectory copy = FDirectory;
  try {
    edit(copy);
  } catch (const EStationEditError& e) {
    ShowMessage(FromUtf8(e.what()), true);
    return std::nullopt;
  }
  return copy;
}

void TStationEditor::AddStation() {
  const TStationFields station = Fields();
  auto edited = Edited([&](TStationDirectory& d) { d.Add(station); });
  if (!edited) return;
  // The new station is last: with three stations before Add, row is 3.
  const int row = static_cast<int>(edited->Count()) - 1;
  CheckAddressThenSave({std::move(*edited), row}, station.url);
}

void TStationEditor::ApplyToSelected() {
  const int row = lstStations->currentRow();
  if (row < 0) return;
  const TStationFields station = Fields();
  auto edited = Edited([&](TStationDirectory& d) { d.Edit(static_cast<size_t>(row), station); });
  if (!edited) return;
  TPending pending{std::move(*edited), row};
  // Only a changed address is checked; an edit to the name or picture alone is saved at once.
  if (station.url == FDirectory.Station(static_cast<size_t>(row)).url) {
    Save(std::move(pending));  // the address was tried when it was saved
  } else {
    CheckAddressThenSave(std::move(pending), station.url);
  }
}

void TStationEditor::RemoveSelected() {
  const int row = lstStations->currentRow();
  if (row < 0) return;
  auto edited = Edited([&](TStationDirectory& d) { d.Remove(static_cast<size_t>(row)); });
  if (!edited) return;
  // Removing row 4 of five gives next 3, the new last row. Removing the only station gives -1,
  // which selects nothing.
  const int next = std::min(row, static_cast<int>(edited->Count()) - 1);
  Save({std::move(*edited), next});
}

void TStationEditor::MoveSelected(int step) {
  const int row = lstStations->currentRow();
  const int to = row + step;
  // Up on the first row or Down on the last row does nothing.
  if (row < 0 || to < 0 || to >= lstStations->count()) return;
  auto edited = Edited([&](TStationDirectory& d) {
    d.Move(static_cast<size_t>(row), static_cast<size_t>(to));
  });
  if (edited) Save({std::move(*edited), to});
}

void TStationEditor::ChoosePicture() {
  const QString chosen = FPictureFileProvider(this, edtImage->text());
  if (chosen.isEmpty()) return;
  DropPending();
  // A picture inside the program's folder is kept relative, as the shipped list keeps them.
  const QDir base(FromUtf8(FDirectory.PictureBase().string()));
  const QString relative = base.relativeFilePath(chosen);
  // A relative path starting with ".." lies outside the picture folder, so the full chosen path is
  // kept instead.
  edtImage->setText(relative.startsWith(QStringLiteral("..")) ? chosen : relative);
}

void TStationEditor::CheckAddressThenSave(TPending pending, const std::string& address) {
  // Stored before the warning test, so "Save anyway" can keep a change whose address was never
  // tried.
  FPending = std::move(pending);
  // A doubtful address is not tried: the user reads why and corrects it or keeps it regardless.
  if (const std::string warning = AddressWarning(address); !warning.empty()) {
    ShowMessage(FromUtf8(warning) + KeepAnywayHint(), true);
    UpdateButtons();
    return;
  }
  auto run = std::make_shared<TProbeRun>();
  FProbe = run;
  ShowMessage(QStringLiteral("Trying %1\u2026").arg(FromUtf8(address)), false);
  UpdateButtons();
  // The worker copies the check and the address. It reaches the dialog only inside the posted
  // task, which runs on the UI thread.
  run->thread = std::thread([this, run, address, check = FAddressCheck] {
    std::string failure;
    try {
      failure = check(address, run->stop.get_token());
    } catch (const std::exception& e) {
      failure = "Cannot open \"" + address + "\": " + e.what();
    }
    PostToUiThread([this, run, address, failure] {
      // A result that comes after WaitForProbe requested the stop is dropped.
      if (!run->stop.stop_requested()) AddressChecked(address, failure);
    });
    // Set after the post; see TProbeRun.
    run->finished = true;
  });
}

void TStationEditor::AddressChecked(const std::string& address, const std::string& failure) {
  // Joins the worker that posted this result and clears FProbe, so DropPending and the buttons
  // work again.
  WaitForProbe();
  if (!FPending) return;
  if (failure.empty()) {
    TPending pending = std::move(*FPending);
    DropPending();
    Save(std::move(pending));
    return;
  }
  ShowMessage(FromUtf8(failure) + KeepAnywayHint(), true);
  UpdateButtons();
}

void TStationEditor::DropPending() {
  if (Probing()) return;  // the change waits for its check; the buttons are held meanwhile
  FPending.reset();
  UpdateButtons();
}

bool TStationEditor::Save(TPending pending) {
  try {
    // Writes first. FDirectory and the list change only after a successful write, so the list
    // keeps matching the file when the write fails.
    pending.directory.Save();
  } catch (const std::exception& e) {  // a fault, or a file that cannot be written
    ShowMessage(FromUtf8(e.what()), true);
    UpdateButtons();
    return false;
  }
  FDirectory = std::move(pending.directory);
  FillList(pending.selectRow);
  ShowMessage(QStringLiteral("Saved."), false);
  UpdateButtons();
  // Runs only after a successful write.
  if (OnSaved) OnSaved();
  return true;
}

}  // namespace lumenote
