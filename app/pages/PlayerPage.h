#pragma once
// The player page of Home: the video view with the loading indicator in its centre, a top
// toolbar with Back, the status line under the picture (one line, shown only while it holds a
// message, with the message's action as a button) and a bottom toolbar with Play/Pause, Record,
// the recording label and the two switches.
//
// UI thread only.

#include "app/ActivityIndicator.h"
#include "app/live/StatusLine.h"
#include "media/player/AVView.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

namespace lumenote {

class TPlayerPage : public QWidget {
 public:
  // The buttons show the shell's actions.
  TPlayerPage(QAction* actBack, QAction* actPlay, QAction* actRecord, QWidget* parent = nullptr);

  TAVView* AVView1 = nullptr;
  TActivityIndicator* aiLoading = nullptr;
  QToolBar* tlbNav = nullptr;
  QToolButton* btnBack = nullptr;
  QToolBar* tlbPlay = nullptr;
  QToolButton* btnPlay = nullptr;
  QToolButton* btnRecord = nullptr;
  QLabel* lblRecord = nullptr;
  QCheckBox* swtTranscribe = nullptr;
  QCheckBox* swtTranslate = nullptr;
  QWidget* pnlStatus = nullptr;
  QLabel* lblStatus = nullptr;  // the whole text (elided when painted; the tooltip lists all)
  QPushButton* btnStatusAction = nullptr;
  QLabel* lblOnAir = nullptr;  // what the station says is on air; hidden when nothing

  // Shows the line's current message and its action; hides the line when it is empty.
  void ShowStatus(const TStatusLine& line);
  // Shows the station's title on air (already cleaned); an empty title hides the line.
  void ShowOnAir(const std::string& title);

 private:
  void CreateNavigationBar(QAction* actBack);
  void CreateVideoView();
  void CreateStatusLine();
  void CreateOnAirLine();
  void CreatePlayBar(QAction* actPlay, QAction* actRecord);
};

}  // namespace lumenote
