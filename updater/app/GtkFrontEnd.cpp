/*
 * Shows the updater as a GTK window: a progress bar, a status label, a hint and a cancel button,
 * with CUpdaterWindow serving as the view that CUpdater reports to. A 20 ms GLib timer runs
 * OnPoll, which pumps the shared CPoller and calls Tick, so every step runs on GTK's thread.
 * Warnings and questions are modal dialogs with nested loops, and m_inPoll keeps the timer from
 * running steps inside them. Finished quits gtk_main, and RunUpdaterWindow then maps the core's
 * result to an exit status.
 */
#include "updater/app/GtkFrontEnd.h"

#include <chrono>
#include <cstdio>

#include "common/EventLoop.h"
#include "common/GameIcon.h"
#include "updater/UpdaterTexts.h"

namespace kv {

namespace T = texts::updater;

namespace {

// A CSS fallback list: Korean fonts come first, then a generic sans-serif.
constexpr char kFontFamily[] = "UnDotum, NanumGothic, Noto Sans CJK KR, sans-serif";

// For example, 1026 gives the widget name "ctl-1026".
std::string ControlName(int id) {
  return "ctl-" + std::to_string(id);
}

void InstallStyle() {
  std::string css = std::string("window, dialog, label, button, menubar { font-family: ") + kFontFamily +
                    "; font-size: 10pt; }\n";
  GtkCssProvider* p = gtk_css_provider_new();
  // Applied to the whole screen, so the dialogs opened later get the same font too; the screen
  // keeps its own reference, so the provider can be unreferenced here.
  gtk_css_provider_load_from_data(p, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(p),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(p);
}

}  // namespace

CUpdaterWindow::CUpdaterWindow(const SUpdaterCommandLine& cmd) : m_answer(cmd.answer) {
  // Created before any signal is connected, because the close and cancel handlers both use m_core.
  m_core = std::make_unique<CUpdater>(cmd.settings, *this);
  ApplyTestStopHook(*m_core);
  InstallStyle();
  m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(m_window, "dlg-139");
  gtk_window_set_title(GTK_WINDOW(m_window), T::kCaption);
  gtk_window_set_resizable(GTK_WINDOW(m_window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(m_window), 380, -1);
  // While the update runs the close button does nothing; "취소" ends it.
  g_signal_connect(m_window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* w = static_cast<CUpdaterWindow*>(self);
                     // Returning TRUE means the window is never destroyed by the close button;
                     // once the update has ended, closing only quits the main loop, and only if
                     // gtk_main is running.
                     if (!w->m_core->Running() && gtk_main_level() > 0) gtk_main_quit();
                     return TRUE;
                   }),
                   this);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(m_window), box);
  GtkWidget* bar = gtk_menu_bar_new();
  GtkWidget* about = gtk_menu_item_new_with_mnemonic(T::kAboutMenu);
  gtk_widget_set_name(about, "menu-about");
  g_signal_connect(about, "activate",
                   G_CALLBACK(+[](GtkMenuItem*, gpointer self) { static_cast<CUpdaterWindow*>(self)->ShowAbout(); }),
                   this);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), about);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);

  GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(inner), 12);
  gtk_box_pack_start(GTK_BOX(box), inner, TRUE, TRUE, 0);
  m_progress = gtk_progress_bar_new();
  gtk_widget_set_name(m_progress, ControlName(1026).c_str());
  gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(m_progress), TRUE);
  gtk_box_pack_start(GTK_BOX(inner), m_progress, FALSE, FALSE, 0);
  m_status = gtk_label_new("");
  gtk_widget_set_name(m_status, ControlName(1075).c_str());
  gtk_label_set_justify(GTK_LABEL(m_status), GTK_JUSTIFY_CENTER);
  gtk_label_set_line_wrap(GTK_LABEL(m_status), TRUE);
  gtk_box_pack_start(GTK_BOX(inner), m_status, FALSE, FALSE, 0);
  GtkWidget* hint = gtk_label_new(T::kHint);
  gtk_label_set_line_wrap(GTK_LABEL(hint), TRUE);
  gtk_box_pack_start(GTK_BOX(inner), hint, FALSE, FALSE, 0);
  GtkWidget* cancel = gtk_button_new_with_label(T::kCancelButton);
  gtk_widget_set_name(cancel, ControlName(1076).c_str());
  gtk_widget_set_halign(cancel, GTK_ALIGN_CENTER);
  gtk_widget_set_size_request(cancel, 90, -1);
  g_signal_connect(cancel, "clicked",
                   G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<CUpdaterWindow*>(self)->m_core->Cancel(); }),
                   this);
  gtk_box_pack_start(GTK_BOX(inner), cancel, FALSE, FALSE, 0);
  // The source id is kept so the destructor can remove the timer, which holds this raw pointer.
  m_pollSource = g_timeout_add(20, OnPoll, this);
}

CUpdaterWindow::~CUpdaterWindow() {
  // Removed before the widget is destroyed, so OnPoll cannot run on a destroyed object.
  if (m_pollSource) g_source_remove(m_pollSource);
  gtk_widget_destroy(m_window);
}

void CUpdaterWindow::Show() {
  gtk_widget_show_all(m_window);
}

void CUpdaterWindow::ShowAbout() {
  GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(m_window), GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE,
                                        "%s", T::kAboutText);
  gtk_widget_set_name(d, "dlg-100");
  gtk_window_set_title(GTK_WINDOW(d), T::kAboutTitle);
  gtk_dialog_add_button(GTK_DIALOG(d), T::kOk, GTK_RESPONSE_OK);
  // gtk_dialog_run blocks in a nested loop until the dialog closes.
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
}

void CUpdaterWindow::SetStatus(const std::string& text) {
  gtk_label_set_text(GTK_LABEL(m_status), text.c_str());
}

void CUpdaterWindow::SetProgress(int percent) {
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(m_progress), percent / 100.0);
}

void CUpdaterWindow::ShowWarning(const std::string& text) {
  GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(m_window), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK,
                                        "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(d), T::kCaption);
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
}

bool CUpdaterWindow::AskYesNo(const std::string& question) {
  // A preset --yes or --no skips the dialog; closing it without choosing returns something other
  // than YES, which counts as No.
  if (m_answer >= 0) return m_answer == 1;
  GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(m_window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                        GTK_BUTTONS_YES_NO, "%s", question.c_str());
  gtk_window_set_title(GTK_WINDOW(d), T::kCaption);
  int r = gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
  return r == GTK_RESPONSE_YES;
}

void CUpdaterWindow::Finished(EUpdateResult) {
  // gtk_main_quit only while gtk_main is running, since a result can arrive when no main loop is
  // active.
  if (gtk_main_level() > 0) gtk_main_quit();
}

gboolean CUpdaterWindow::OnPoll(gpointer self) {
  auto* w = static_cast<CUpdaterWindow*>(self);
  // A dialog opened from a step runs a nested loop; the steps wait until it closes.
  if (w->m_inPoll) return G_SOURCE_CONTINUE;
  w->m_inPoll = true;
  if (CancelRequested()) w->m_core->Cancel();
  // A socket event carries one block; take what is there for most of the tick, so the
  // window's 20 ms timer does not limit the download.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(15);
  while (CPoller::Main().Poll(0) > 0 && std::chrono::steady_clock::now() < end) w->m_core->Tick();
  // One more Tick runs the posted steps and the stall check even when no socket event came in.
  w->m_core->Tick();
  w->m_inPoll = false;
  return G_SOURCE_CONTINUE;
}

int RunUpdaterWindow(const SUpdaterCommandLine& cmd) {
  // Without a display, the process exits with the usage status and points to the command-line
  // form.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "ruvane: no display for the updater window; use \"ruvane update\"\n");
    return kExitUsage;
  }
  {
    // The game's icon for the updater's windows; the pixbuf keeps its own copy.
    const int size = 64;
    std::vector<uint8_t> rgba = DrawGameIcon(size);
    // The pixbuf only wraps rgba without copying it; the row stride is 64 × 4 = 256 bytes for four
    // bytes per pixel.
    GdkPixbuf* view = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4,
                                               nullptr, nullptr);
    // The copy outlives rgba, and set_default_icon takes its own reference, so both pixbufs are
    // unreferenced here.
    if (GdkPixbuf* icon = view ? gdk_pixbuf_copy(view) : nullptr) {
      gtk_window_set_default_icon(icon);
      g_object_unref(icon);
    }
    if (view) g_object_unref(view);
  }
  CUpdaterWindow w(cmd);
  w.Show();
  // Start runs after Show, so the start checks' warnings have a visible parent; gtk_main then runs
  // until Finished or the close button quits it.
  w.Core().Start();
  gtk_main();
  switch (w.Core().Result()) {
    case EUpdateResult::Success: return kExitSuccess;
    case EUpdateResult::Cancelled: return kExitCancelled;
    default: return kExitFailure;
  }
}

}  // namespace kv
