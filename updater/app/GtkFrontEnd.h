// The updater window in GTK 3: caption, progress bar, status text, hint and "취소",
// a menu item for the about box, warning dialogs and the question at the end. Widgets
// carry the control numbers of the game's dialog as names ("ctl-1026").
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "updater/Updater.h"
#include "updater/app/Cli.h"

namespace kv {

class CUpdaterWindow : public IUpdaterView {
 public:
  CUpdaterWindow(const SUpdaterCommandLine& cmd);
  ~CUpdaterWindow() override;

  GtkWidget* Window() const { return m_window; }
  CUpdater& Core() { return *m_core; }
  void Show();
  void ShowAbout();

  void SetStatus(const std::string& text) override;
  void SetProgress(int percent) override;
  void ShowWarning(const std::string& text) override;
  bool AskYesNo(const std::string& question) override;
  void Finished(EUpdateResult result) override;

 private:
  static gboolean OnPoll(gpointer self);

  std::unique_ptr<CUpdater> m_core;
  int m_answer;
  GtkWidget* m_window = nullptr;
  GtkWidget* m_progress = nullptr;
  GtkWidget* m_status = nullptr;
  guint m_pollSource = 0;
  bool m_inPoll = false;
};

// Runs the window until the update ends; the exit status as the command line's. 2
// when there is no display.
int RunUpdaterWindow(const SUpdaterCommandLine& cmd);

}  // namespace kv
