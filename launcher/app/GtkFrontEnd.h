// The launcher window and its dialogs in GTK 3. Widgets carry the control numbers
// of the game's dialogs as names ("ctl-1027"), so tests and accessibility tools can
// find them.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher/Launcher.h"

namespace kv {

// The name of the widget of a control number.
std::string ControlName(int id);

// Dial-up settings of one service. The buttons that open it are disabled; the values
// are kept for the life of the main window and read by nothing else.
class CConfigTelDlg {
 public:
  explicit CConfigTelDlg(GtkWindow* parent);
  ~CConfigTelDlg();
  bool DoModal();
  GtkWidget* Widget() const { return m_dialog; }

 private:
  GtkWidget* m_dialog;
  GtkWidget* m_entries[4];  // user id, password, area, number
  std::string m_values[4];
};

// The sign-up dialog: nine fields, kept between showings.
class CBasicRegDlg {
 public:
  explicit CBasicRegDlg(GtkWindow* parent);
  ~CBasicRegDlg();
  bool DoModal();
  SSignUpForm Form() const;
  GtkWidget* Widget() const { return m_dialog; }

 private:
  GtkWidget* m_dialog;
  std::vector<GtkWidget*> m_entries;
  std::vector<std::string> m_values;
};

// The login dialog with its sign-up button.
class CLoginDlg {
 public:
  CLoginDlg(GtkWindow* parent, CLauncher& core);
  ~CLoginDlg();
  bool DoModal();
  SLoginForm Form() const { return {m_name, m_password}; }
  // After a request went out the name and password are not kept.
  void ClearEntries();
  GtkWidget* Widget() const { return m_dialog; }

 private:
  static void OnRegister(GtkButton*, gpointer self);
  void Register();

  CLauncher& m_core;
  GtkWidget* m_dialog;
  GtkWidget* m_name_entry;
  GtkWidget* m_password_entry;
  std::string m_name;
  std::string m_password;
  std::unique_ptr<CBasicRegDlg> m_reg;
};

// The main window.
class CConceptDlg : public ILauncherView {
 public:
  CConceptDlg(const SLauncherSettings& settings, std::vector<std::string> clientArgs);
  ~CConceptDlg() override;

  GtkWidget* Window() const { return m_window; }
  CLauncher& Core() { return *m_core; }
  CConfigTelDlg& ConfigTel(int service) { return *m_configTel[service]; }
  void Show();

  // The login, as the "OK" button starts it.
  void OnOk();

  void ShowMessage(const SMessage& msg) override;
  void LoginFinished(ELoginResult result) override;

 private:
  static gboolean OnDraw(GtkWidget* w, cairo_t* cr, gpointer self);
  static gboolean OnPoll(gpointer self);
  void Paint(cairo_t* cr);
  GtkWidget* AddButton(int id, const char* text, int x, int y, int w, int h, bool enabled);

  std::unique_ptr<CLauncher> m_core;
  GtkWidget* m_window = nullptr;
  GtkWidget* m_fixed = nullptr;
  std::unique_ptr<CLoginDlg> m_login;
  std::unique_ptr<CConfigTelDlg> m_configTel[4];
  cairo_pattern_t* m_background = nullptr;
  guint m_pollSource = 0;
  bool m_inPoll = false;
};

// Applies the window font and colours once per process.
void InstallLauncherStyle();

// Runs the launcher window until the player closes it; 2 when there is no display.
int RunGtkFrontEnd(const SLauncherSettings& settings, const std::vector<std::string>& clientArgs);

}  // namespace kv
