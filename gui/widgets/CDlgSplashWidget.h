#pragma once

#include <QDialog>
#include <QLabel>
#include <QTimer>

#include "gui/model/CDlgSplash.h"

class CCHyperLink;

// The start-up splash (dialog 1035, no caption): the notice line 1037, the version line 1040, the
// web link 1042 and the countdown 1043. A timer of one second runs the model; the splash ends
// with OK when the model says so.
class CDlgSplashWidget : public QDialog {
public:
  explicit CDlgSplashWidget(int secondsToShow, QWidget* parent = nullptr);

  [[nodiscard]] CDlgSplash& Model() { return model_; }
  [[nodiscard]] CCHyperLink* Link() const { return link_; }
  // One tick, as the timer runs it.
  void OnTimer();
  // Leaves the ticks to the caller (tests).
  void StopTimer() { timer_.stop(); }

private:
  CDlgSplash model_;
  CCHyperLink* link_;
  QLabel* countdown_;
  QTimer timer_;
};

// The splash at GUI start-up, shown modally for `seconds`.
void ShowSplash(int seconds, QWidget* parent = nullptr);
