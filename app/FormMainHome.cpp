// The Home page: the station directory and the player page.
#include "app/FormMain.h"

#include "platform/DebugOutput.h"
#include "store/JsonFile.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QVBoxLayout>

namespace lumenote {
namespace {

// Returns the string stored under key in a JSON object. A key that is missing throws, and so does
// a value that is not a string; the message names the key, e.g. "Value 'url' is not a string".
std::string StringMember(const nlohmann::json& object, const char* key) {
  const auto member = object.find(key);
  if (member == object.end()) throw std::runtime_error(std::string("Value '") + key + "' not found");
  if (!member->is_string()) throw std::runtime_error(std::string("Value '") + key + "' is not a string");
  return member->get<std::string>();
}

// Reads the whole image file through QImageReader. A null result throws with the file name and the
// reader's own error text, so the caller learns why the picture failed.
QImage LoadPicture(const std::string& file) {
  QImageReader reader(QString::fromStdString(file));
  QImage image = reader.read();
  if (image.isNull()) {
    throw std::runtime_error("Cannot load picture \"" + file + "\": " +
                             reader.errorString().toStdString());
  }
  return image;
}

}  // namespace

// Expects a JSON array of objects, each holding the strings name, image and url. Stations are
// appended to list without clearing it first, so a second call adds the same stations again. The
// first bad element throws and stops the loop; stations before it stay in list.
void LoadRadioList(const std::string& file, TRadioList& list) {
  const nlohmann::json directory = LoadJsonFile(file);
  if (!directory.is_array()) throw std::runtime_error("The station directory is not a JSON array");
  for (const auto& element : directory) {
    if (!element.is_object()) throw std::runtime_error("A station is not a JSON object");
    std::string name = StringMember(element, "name");
    // The image entry is only a path to load; the station keeps the loaded picture, not the path.
    const std::string image = StringMember(element, "image");
    std::string url = StringMember(element, "url");
    // LoadPicture runs before push_back, so a station whose picture fails to load is never added.
    list.push_back(std::make_unique<TRadio>(std::move(name), LoadPicture(image), std::move(url)));
  }
}

// Adds the Home tab. A QStackedWidget inside it holds the directory page and then the player page.
// The directory is added first, so it is the page shown until a station is clicked.
void TFormMain::CreateHomePage() {
  itemHome = new QWidget;
  tbcMain->addTab(itemHome, QStringLiteral("Home"));
  tbcRadio = new QStackedWidget(itemHome);  // pages without a tab strip
  auto* layout = new QVBoxLayout(itemHome);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(tbcRadio);

  itemRadio = new QWidget;
  lvDir = new QListView(itemRadio);
  lvDir->setIconSize(QSize(72, 72));
  QFont listFont = lvDir->font();
  listFont.setPixelSize(32);
  lvDir->setFont(listFont);
  // Clicks only pick a station; the item text can never be edited.
  lvDir->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The model wraps radioList, so LoadStations must reset it after the list changes. It is
  // parented to lvDir and is destroyed with the view.
  FRadioModel = new TRadioListModel(radioList, lvDir);
  lvDir->setModel(FRadioModel);
  // The index is copied into the inner lambda, and Guarded runs the handler.
  connect(lvDir, &QListView::clicked, this,
          [this](const QModelIndex& index) { Guarded([=, this] { lvDirItemClick(index); }); });
  auto* radioLayout = new QVBoxLayout(itemRadio);
  radioLayout->setContentsMargins(0, 0, 0, 0);
  radioLayout->addWidget(lvDir);
  tbcRadio->addWidget(itemRadio);

  itemPlay = CreatePlayerPage();
  tbcRadio->addWidget(itemPlay);
}

// Builds three parts stacked with no margins or spacing: the navigation bar, the video view and
// the play bar. Only the video view has stretch 1, so it takes all spare height. The buttons get
// their actions through setDefaultAction, so any change to an action's text, icon or enabled state
// shows on its button.
QWidget* TFormMain::CreatePlayerPage() {
  auto* page = new QWidget;
  tlbNav = new QToolBar(page);
  tlbNav->setIconSize(QSize(32, 32));
  btnBack = new QToolButton(tlbNav);
  btnBack->setDefaultAction(actBack);
  btnBack->setToolButtonStyle(Qt::ToolButtonIconOnly);
  tlbNav->addWidget(btnBack);

  // The video view: black, filling the page, with the activity indicator in its centre.
  AVView1 = new QWidget(page);
  // Without autoFillBackground the black Window colour set in the palette would not be painted.
  AVView1->setAutoFillBackground(true);
  QPalette black = AVView1->palette();
  black.setColor(QPalette::Window, Qt::black);
  AVView1->setPalette(black);
  AVView1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  aiLoading = new TActivityIndicator(AVView1);
  // A one-cell grid keeps the indicator centred however the view is resized.
  auto* viewLayout = new QGridLayout(AVView1);
  viewLayout->addWidget(aiLoading, 0, 0, Qt::AlignCenter);

  tlbPlay = new QToolBar(page);
  tlbPlay->setIconSize(QSize(32, 32));
  btnPlay = new QToolButton(tlbPlay);
  btnPlay->setDefaultAction(actPlay);
  btnPlay->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  btnRecord = new QToolButton(tlbPlay);
  btnRecord->setDefaultAction(actRecord);
  btnRecord->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  tlbPlay->addWidget(btnPlay);
  tlbPlay->addWidget(btnRecord);

  // This widget expands, and its stretch pushes the label and the two switches to the right end of
  // the play bar.
  auto* right = new QWidget(tlbPlay);
  right->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* rightLayout = new QHBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 4, 0);
  rightLayout->addStretch(1);
  lblRecord = new QLabel(right);
  // The fixed width stops the label from resizing, and moving the switches, each time its text
  // changes.
  lblRecord->setFixedWidth(120);
  QSizePolicy keepPlace = lblRecord->sizePolicy();
  keepPlace.setRetainSizeWhenHidden(true);  // the switches stay put when the label hides
  lblRecord->setSizePolicy(keepPlace);
  lblRecord->setVisible(false);
  swtTranscribe = new QCheckBox(QStringLiteral("Transcribe"), right);
  // Both switches start checked, so transcription and translation are shown by default.
  swtTranscribe->setChecked(true);
  swtTranslate = new QCheckBox(QStringLiteral("Translate"), right);
  swtTranslate->setChecked(true);
  rightLayout->addWidget(lblRecord);
  rightLayout->addWidget(swtTranscribe);
  rightLayout->addWidget(swtTranslate);
  tlbPlay->addWidget(right);

  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(tlbNav);
  layout->addWidget(AVView1, 1);
  layout->addWidget(tlbPlay);
  return page;
}

// Any error while loading is only logged, and Reset runs in every case, so the list shows whatever
// stations were loaded.
void TFormMain::LoadStations() {
  try {
    LoadRadioList(kStationFile, radioList);
  } catch (const std::exception& error) {
    // The window opens with the stations read before the error.
    OutputDebugLine(std::string("station directory: ") + error.what());
  }
  FRadioModel->Reset();
}

// Looks up the clicked station's address through UrlRole. Clicking the station that is already
// current only opens the player page. For example, clicking the same station twice starts it only
// once. A different address is stored first, then the clear timer starts and the loading indicator
// turns on.
void TFormMain::lvDirItemClick(const QModelIndex& index) {
  const std::string url = index.data(TRadioListModel::UrlRole).toString().toStdString();
  if (url != currentUrl) {
    currentUrl = url;
    // Both converters are asked to stop, the player closes and the overlay is cleared as those
    // components join the window; the timer then starts the station anew.
    tmrClear->start();
    aiLoading->SetRunning(true);
  }
  // Runs for both a new and an unchanged station.
  tbcRadio->setCurrentWidget(itemPlay);
}

}  // namespace lumenote
