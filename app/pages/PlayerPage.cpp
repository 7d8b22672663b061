/*
 * Builds the player page from top to bottom, with the navigation bar, the video view with its
 * centred activity indicator, the on-air line, the status line and the play bar, each made by its
 * own Create method. They are stacked in one zero-margin column in which only the video view takes
 * extra height. The buttons are tool buttons bound to the shell's actions, so their text, icon and
 * enabled state follow those actions. ShowStatus and ShowOnAir later fill the two text lines and
 * show or hide them.
 */
#include "app/pages/PlayerPage.h"

#include "app/pages/ToolBarNames.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QStringList>
#include <QVBoxLayout>

namespace lumenote {
namespace {

constexpr int kToolbarIconSize = 32;

// A one-line label that keeps its whole text (for its tooltip and assistive technology) and
// paints it elided to its width, so a long message never widens the window.
class TElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  // Paints the text itself inside the contents rectangle with the label's alignment, while text()
  // keeps the full message.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.drawText(area, alignment().toInt(),
                     fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
  }
};

// setDefaultAction makes the button show and trigger the shared action, so enabling or renaming
// the action changes the button as well.
QToolButton* ActionButton(QToolBar* bar, QAction* action, Qt::ToolButtonStyle style) {
  auto* button = new QToolButton(bar);
  button->setDefaultAction(action);
  button->setToolButtonStyle(style);
  bar->addWidget(button);
  return button;
}

}  // namespace

TPlayerPage::TPlayerPage(QAction* actBack, QAction* actPlay, QAction* actRecord, QWidget* parent)
    : QWidget(parent) {
  CreateNavigationBar(actBack);
  CreateVideoView();
  CreateStatusLine();
  CreateOnAirLine();
  CreatePlayBar(actPlay, actRecord);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(tlbNav);
  // Only the video view has a stretch factor, so it takes all height the bars and lines leave.
  layout->addWidget(AVView1, 1);
  layout->addWidget(lblOnAir);
  layout->addWidget(pnlStatus);
  layout->addWidget(tlbPlay);
}

void TPlayerPage::CreateStatusLine() {
  pnlStatus = new QWidget(this);
  pnlStatus->setObjectName(QStringLiteral("pnlStatus"));
  auto* layout = new QHBoxLayout(pnlStatus);
  layout->setContentsMargins(6, 2, 4, 2);
  lblStatus = new TElidedLabel(pnlStatus);
  lblStatus->setObjectName(QStringLiteral("lblStatus"));
  lblStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The Ignored horizontal policy lets the layout make the label narrower than its text, which is
  // what keeps a long message from widening the window.
  lblStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  btnStatusAction = new QPushButton(pnlStatus);
  btnStatusAction->setObjectName(QStringLiteral("btnStatusAction"));
  // Named even while hidden and captionless, so assistive technology never meets a blank button.
  btnStatusAction->setAccessibleName(QStringLiteral("Status line action"));
  layout->addWidget(lblStatus, 1);
  layout->addWidget(btnStatusAction);
  pnlStatus->hide();
}

void TPlayerPage::ShowStatus(const TStatusLine& line) {
  const TStatusMessage* message = line.Current();
  // With no current message the line is hidden and its text, tooltip and button are cleared or
  // hidden, so no stale text remains.
  if (message == nullptr) {
    pnlStatus->hide();
    lblStatus->clear();
    lblStatus->setToolTip(QString());
    btnStatusAction->hide();
    return;
  }
  lblStatus->setText(QString::fromStdString(message->Text));
  // The tooltip holds every message, newest first, so none is hidden behind a newer one.
  QStringList all;
  // Messages A then B give the tooltip "B", a line break, then "A".
  for (auto it = line.Messages().rbegin(); it != line.Messages().rend(); ++it) all << QString::fromStdString(it->Text);
  lblStatus->setToolTip(all.join(QLatin1Char('\n')));
  btnStatusAction->setText(QString::fromStdString(message->Action.Caption));
  btnStatusAction->setAccessibleName(message->Action.Present() ? btnStatusAction->text()
                                                               : QStringLiteral("Status line action"));
  btnStatusAction->setVisible(message->Action.Present());
  pnlStatus->show();
}

void TPlayerPage::CreateNavigationBar(QAction* actBack) {
  tlbNav = new QToolBar(this);
  tlbNav->setIconSize(QSize(kToolbarIconSize, kToolbarIconSize));
  NameOverflowButton(*tlbNav);
  btnBack = ActionButton(tlbNav, actBack, Qt::ToolButtonIconOnly);
  // The action's text is its name ("actBack"); the picture alone says Back, so the button says
  // it in words to assistive technology.
  btnBack->setAccessibleName(QStringLiteral("Back"));
}

void TPlayerPage::CreateVideoView() {
  // Black, filling the page, pictures drawn without interpolation, the indicator in its centre.
  AVView1 = new TAVView(this);
  AVView1->SetBackgroundColor(0xFF000000);
  AVView1->SetDisableInterpolation(true);
  AVView1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  aiLoading = new TActivityIndicator(AVView1);
  auto* viewLayout = new QGridLayout(AVView1);
  // A grid layout inside the view centres the indicator however the view is resized.
  viewLayout->addWidget(aiLoading, 0, 0, Qt::AlignCenter);
}

void TPlayerPage::CreatePlayBar(QAction* actPlay, QAction* actRecord) {
  tlbPlay = new QToolBar(this);
  tlbPlay->setIconSize(QSize(kToolbarIconSize, kToolbarIconSize));
  NameOverflowButton(*tlbPlay);
  btnPlay = ActionButton(tlbPlay, actPlay, Qt::ToolButtonTextBesideIcon);
  btnRecord = ActionButton(tlbPlay, actRecord, Qt::ToolButtonTextBesideIcon);

  // An Expanding container with a leading stretch pushes the record label and the switches to the
  // right end of the bar.
  auto* right = new QWidget(tlbPlay);
  right->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* rightLayout = new QHBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 4, 0);
  rightLayout->addStretch(1);
  lblRecord = new QLabel(right);
  // The fixed width also keeps changes of the label's text from moving the switches.
  lblRecord->setFixedWidth(120);
  QSizePolicy keepPlace = lblRecord->sizePolicy();
  keepPlace.setRetainSizeWhenHidden(true);  // the switches stay put when the label hides
  lblRecord->setSizePolicy(keepPlace);
  lblRecord->setVisible(false);
  swtTranscribe = new QCheckBox(QStringLiteral("Transcribe"), right);
  swtTranscribe->setChecked(true);
  swtTranslate = new QCheckBox(QStringLiteral("Translate"), right);
  swtTranslate->setChecked(true);
  rightLayout->addWidget(lblRecord);
  rightLayout->addWidget(swtTranscribe);
  rightLayout->addWidget(swtTranslate);
  tlbPlay->addWidget(right);
}

void TPlayerPage::CreateOnAirLine() {
  lblOnAir = new TElidedLabel(this);
  lblOnAir->setObjectName(QStringLiteral("lblOnAir"));
  lblOnAir->setContentsMargins(6, 2, 4, 2);
  // The same Ignored policy as the status label lets a long title be elided instead of widening
  // the window.
  lblOnAir->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  lblOnAir->hide();
}

void TPlayerPage::ShowOnAir(const std::string& title) {
  // "News" becomes "On air: News"; an empty title gives empty text and hides the line. The text
  // also goes into the tooltip and accessible name, so the elided part can still be read in full.
  const QString text = title.empty() ? QString() : QStringLiteral("On air: ") + QString::fromStdString(title);
  lblOnAir->setText(text);
  lblOnAir->setToolTip(text);
  lblOnAir->setAccessibleName(text);
  lblOnAir->setVisible(!text.isEmpty());
}

}  // namespace lumenote
