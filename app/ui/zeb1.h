// zeb1: the options dialog TOptionsForm, where the checking interval, the
// popup box size and the watched areas are edited. Changes apply at once;
// zeb.ctl is rewritten after every change of the area list and on closing.
// User-interface thread only; changes of Areas are made under AreaListMutex.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QString>

class QFrame;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSlider;
class TArea;
struct TImportResult;

// The about line: bold while the pointer is over it, opens a web page when
// clicked.
class TUrlLabel final : public QLabel {
  Q_OBJECT

 public:
  explicit TUrlLabel(const QString& text, QWidget* parent = nullptr);

 signals:
  void clicked();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

class TOptionsForm final : public QDialog {
  Q_OBJECT

 public:
  static const char* const kAboutText;
  static const char* const kAboutUrl;

  explicit TOptionsForm(QWidget* parent = nullptr);
  ~TOptionsForm() override;

  QLabel* Label1;
  QListWidget* AreasBox;
  QPushButton* AddButton;
  QPushButton* EditButton;
  QPushButton* RemoveButton;
  QPushButton* ImportButton;
  QLabel* Label2;
  QSlider* IntervalBar;
  QLabel* IntervalText;
  QLabel* Label3;
  QLabel* PopupWidthText;
  QLabel* PopupHeightText;
  QSlider* PopupWidthBar;
  QSlider* PopupHeightBar;
  QPushButton* OkButton;
  QFrame* Bevel1;
  TUrlLabel* urler;

  // "1 min 30 sec", "2 h " and the like, for an interval in seconds.
  static QString IntervalCaption(int seconds);
  // IntervalBar's scale: the interval at a position, and the position that
  // shows an interval (the step at or below it; the last one for anything
  // from a day on).
  static constexpr int kMaxIntervalScale = 86400;
  static int IntervalAt(int position);
  static int IntervalPosition(int seconds);
  // The area an AreasBox item stands for.
  static TArea* AreaOf(const QListWidgetItem* item);
  // "N areas found: M new (C not created by the tosser yet), K already
  // watched, S not watched: bad, dupe or passthrough. Add the M new
  // areas?"; the parts in brackets and after "watched" only when not 0.
  static QString ImportQuestion(const TImportResult& result);

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The constructor's parts: the controls by group, then their order and
  // their handlers.
  void CreateAreaControls();
  void CreateIntervalControls();
  void CreatePopupSizeControls();
  void CreateFooter();
  void SetTabOrder();
  void ConnectHandlers();
  void FormCreate();
  void FillAreasBox();
  QListWidgetItem* AddItem(const QString& text, TArea* area);
  void UpdateButtons();
  void ShowInterval(int seconds);
  void ShowPopupWidth(int pixels);
  void ShowPopupHeight(int pixels);
  void IntervalBarChange();
  void PopupWidthBarChange();
  void PopupHeightBarChange();
  void AreasBoxEnter();
  void AreasBoxExit();
  void AddButtonClick();
  void EditButtonClick();
  void RemoveButtonClick();
  void ImportButtonClick();
  void OkButtonClick();
  void urlerClick();
  void RegainFocus();
};
