// zebtray: the hidden main form TDispatcher. It owns the tray icon, the tray
// menu and the state icons, runs the options command and the exit
// hand-shake, and is the screen of the watcher core. Its widgets live on the
// user-interface thread; ShowTrayIcon and StartNewMessageAnimation may be
// called from the scanner thread and hand their change over by a queued call.
#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>

#include "core/zebcommon.h"
#include "core/zebdispatcher.h"
#include "ui/zebicons.h"

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class TNewMailWatch;
class TOptionsForm;
class TShower;

// The application's name, its tie to the desktop entry zeb.desktop and its
// icon, and that closing the last window does not end it. The window titles
// stay exactly as the forms set them.
void SetUpApplication();

// Brings a window back into view from any state: minimised, behind other
// windows, on another desktop.
void BringBack(QWidget* window);

// The screen of the core before the main form exists (start-up reads the
// configuration first): error boxes only, tray changes are dropped.
class TStartupScreen final : public TScreen {
 public:
  void ErrorBox(const std::string& text) override;
  void ShowTrayIcon(TTrayImage, const std::string&) override {}
  void StartNewMessageAnimation(const std::string&) override {}
};

class TDispatcher final : public QWidget, public TScreen, private TOptionsDialogHost {
  Q_OBJECT

 public:
  static constexpr int kBlinkMs = 666;
  // Without a tray that shows the icon the blink draws nothing; it only
  // looks this often whether a tray has come.
  static constexpr int kNoTrayCheckMs = 10000;
  // Whether a tray shows the icon (QSystemTrayIcon::isSystemTrayAvailable;
  // tests put their own here).
  static bool (*TrayShown)();

  // With startScanner false the form only shows what it is told (tests).
  explicit TDispatcher(bool startScanner = true, QWidget* parent = nullptr);
  ~TDispatcher() override;

  QSystemTrayIcon* Tray;
  QMenu* TrayMenu;
  QAction* ReadMail;  // "&Read mail", shown while ReaderCommand is set
  QAction* MarkSeen;  // "Mark all as &seen"
  QAction* Options;
  QAction* N1;
  QAction* Exit1;
  QTimer* TrayAnimation;  // steps the new-message blink
  QIcon NormalImage;
  QIcon ScanningImage;
  QIcon BusyImage;
  QIcon Icons[2];          // the blink: blue, then green
  TNewMailWatch* NewMail;  // notification and command on new mail

  // The popup box that tray clicks open; none until start-up creates it.
  void SetShower(TShower* shower) { shower_ = shower; }

  // TScreen. ErrorBox runs on the user-interface thread; the tray
  // operations may come from any thread.
  void ErrorBox(const std::string& text) override;
  void ShowTrayIcon(TTrayImage image, const std::string& hint) override;
  void StartNewMessageAnimation(const std::string& hint) override;
  // Queues the box for the user-interface thread (the scanner's reload of
  // a changed zeb.ctl reports its bad lines this way).
  void ErrorBoxLater(const std::string& text) override;
  void ScanFinished(const TScanReport& report) override;

  // The picture the tray shows at this moment, for tests and screenshots.
  TZebIconKind CurrentIcon() const { return current_; }
  // The hint of the state, the tooltip's first line.
  QString CurrentHint() const;
  // The whole tooltip: the hint, then a line for each of the first
  // kMaxToolTipAreas areas with news of the last finished scan.
  QString CurrentToolTip() const;
  static constexpr int kMaxToolTipAreas = 8;
  // The counts drawn on the icon (IconCount), 0 when none.
  int32_t BadgeTotal() const { return badgeTotal_; }
  int32_t BadgePersonal() const { return badgePersonal_; }
  bool BadgeSeen() const { return badgeSeen_; }
  bool Animating() const;

  void TrayClick(int x, int y);
  // The popup box next to the tray icon, or next to the pointer where the
  // tray does not tell where its icon is (StatusNotifierItem).
  void PopupNearTray();
  void ReadMailClick();
  void UpdateReadMail();
  // "Mark all as seen": the news of the last scan are seen; the blink
  // stops until an area's count rises above what it was now.
  void MarkSeenClick();
  // Opens the options dialog, or brings the open one (and whatever it has
  // open) back into view.
  void OptionsClick();
  // Ends Zeb from any state: the open dialogs are closed first, top one
  // first (the options dialog saving zeb.ctl as it closes), then the exit
  // hand-shake runs.
  void Exit1Click();
  // Whether the form has been closed (the exit hand-shake ran).
  bool Closed() const { return closed_; }
  // Exit was chosen while a dialog was open; it ends once the dialogs have.
  bool ExitPending() const { return exitPending_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate(bool startScanner);
  void SetIcon(TZebIconKind kind);
  void ApplyTrayIcon(TTrayImage image, const QString& hint);
  void ApplyAnimation(const QString& hint);
  void AnimationStep();
  // The hint, the tooltip's area lines and the badge from the last
  // finished scan.
  void ApplyHint(const QString& hint);
  const QIcon& IconOf(TZebIconKind kind) const;
  void ShowFirstRunBox();
  void CloseModalWindows();
  void FinishExit();

  // TOptionsDialogHost
  void CreateDialog() override;
  void ShowDialogModal() override;
  void DestroyDialog() override;

  TShower* shower_ = nullptr;
  std::unique_ptr<TOptionsForm> options_;
  TZebIconKind current_ = TZebIconKind::Normal;
  QString hint_;
  int32_t badgeTotal_ = 0;
  int32_t badgePersonal_ = 0;
  bool badgeSeen_ = false;
  QIcon badged_[5];  // the five pictures with the badge, while one is drawn
  int frame_ = 0;
  bool scannerStarted_ = false;
  bool closed_ = false;
  bool exitPending_ = false;
  // Modal dialogs this form has open and waits for (first-run box, options).
  int modalDepth_ = 0;
};
