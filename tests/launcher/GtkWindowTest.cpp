// The launcher window and dialogs on a real (virtual) display: painted labels,
// disabled dial-up buttons, the login and sign-up dialogs driven as a player would,
// against a loopback server. Each window is saved as PNG in the test log folder.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "FakeServer.h"
#include "launcher/LauncherTexts.h"
#include "launcher/app/GtkFrontEnd.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::CFakeServer;

// Returns the folder named by KV_TEST_LOG_DIR and creates it, with any missing parents, on every
// call; create_directories does nothing when the folder is already there.
fs::path LogDir() {
  fs::path p = KV_TEST_LOG_DIR;
  fs::create_directories(p);
  return p;
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Looks through every toplevel window for a visible one whose title equals the text. If several
// match, the last one in the list wins. Hidden windows are skipped, so a dialog that has answered
// but still exists is not found again by the next step.
GtkWidget* FindToplevel(const char* title) {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = all; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    const char* t = gtk_window_get_title(w);
    if (t && std::string(t) == title && gtk_widget_get_visible(GTK_WIDGET(w))) found = GTK_WIDGET(w);
  }
  // Only the list is freed; the windows in it stay as they are.
  g_list_free(all);
  return found;
}

// Depth-first search by widget name, checking the root before its children. ControlName(id) names
// each control, so this maps a numeric control id to its widget. Returns null when nothing
// matches.
GtkWidget* FindByName(GtkWidget* root, const std::string& name) {
  if (name == gtk_widget_get_name(root)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  struct SSearch {
    const std::string* name;
    GtkWidget* found;
  } s{&name, nullptr};
  // gtk_container_forall also visits internal children, such as the widgets in a dialog's action
  // area, which gtk_container_foreach would skip. The lambda captures nothing, so it converts to
  // the C callback; the struct carries the name in and the result out.
  gtk_container_forall(
      GTK_CONTAINER(root),
      [](GtkWidget* child, gpointer data) {
        auto* s = static_cast<SSearch*>(data);
        // Once a match is found, later siblings are not searched, so the first match in
        // depth-first order is kept.
        if (!s->found) s->found = FindByName(child, *s->name);
      },
      &s);
  return s.found;
}

// Records a non-fatal failure naming the id when the control is absent. The caller still gets
// null.
GtkWidget* Control(GtkWidget* root, int id) {
  GtkWidget* w = FindByName(root, ControlName(id));
  EXPECT_NE(w, nullptr) << "control " << id;
  return w;
}

// Reads the dialog's "text" property, which g_object_get hands back as a new string that must be
// freed; a null text becomes "".
std::string MessageText(GtkWidget* box) {
  gchar* text = nullptr;
  g_object_get(box, "text", &text, nullptr);
  std::string s = text ? text : "";
  g_free(text);
  return s;
}

// Only sets the text when the control exists; a missing one has already been reported by Control.
void SetText(GtkWidget* root, int id, const char* text) {
  if (GtkWidget* e = Control(root, id)) gtk_entry_set_text(GTK_ENTRY(e), text);
}

// Draws the window into an ARGB32 image of its allocated size, writes it as a PNG to the log
// folder and returns the image, which the caller must destroy. The window has to be shown and
// pumped first, or its size is not known yet.
cairo_surface_t* Snapshot(GtkWidget* window, const char* file) {
  int w = gtk_widget_get_allocated_width(window);
  int h = gtk_widget_get_allocated_height(window);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  gtk_widget_draw(window, cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, (LogDir() / file).c_str());
  return s;
}

// Pixels in the rectangle close to the colour.
int CountColour(cairo_surface_t* s, int x0, int y0, int w, int h, int r, int g, int b, int tol = 40) {
  // The flush makes pending drawing reach memory before the raw bytes are read.
  cairo_surface_flush(s);
  const uint8_t* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  int n = 0;
  // The rectangle is clipped at the image's bottom and right edges, so only pixels that exist are
  // counted.
  for (int y = y0; y < y0 + h && y < cairo_image_surface_get_height(s); ++y) {
    for (int x = x0; x < x0 + w && x < cairo_image_surface_get_width(s); ++x) {
      // Rows are addressed by stride, which can be larger than width times 4. For example, pixel
      // (10, 2) with a stride of 1868 starts at byte 2*1868+40.
      const uint8_t* p = data + y * stride + x * 4;  // B, G, R, A
      // Every channel must lie within tol of the target. With tol 40 and target (255,192,192), the
      // pixel (230,170,200) counts: its differences are 25, 22 and 8.
      if (std::abs(p[2] - r) <= tol && std::abs(p[1] - g) <= tol && std::abs(p[0] - b) <= tol) ++n;
    }
  }
  return n;
}

// Handles every pending event without blocking, so a newly shown window gets mapped and sized
// before it is inspected.
void Pump() {
  while (gtk_events_pending()) gtk_main_iteration();
}

// Acts on the windows as they come up, one step at a time, from a timer, so that
// the dialogs' own modal loops keep running.
class CPilot {
 public:
  using Step = std::function<bool()>;  // true when it has acted
  // Steps run in the order they were added. The front step is tried again on each tick until it
  // returns true.
  void Add(Step s) { m_steps.push_back(std::move(s)); }

  // Runs the main loop until every step has acted or the time is up.
  bool Fly(std::function<void()> start, int seconds = 15) {
    // Kept as a member because the idle callback runs it later, from inside gtk_main.
    m_start = std::move(start);
    // Every 30 ms, Tick tries the front step.
    guint timer = g_timeout_add(30, Tick, this);
    // When the time is up, this callback marks the run as timed out and leaves the main loop.
    guint deadline = g_timeout_add_seconds(
        seconds,
        [](gpointer self) -> gboolean {
          static_cast<CPilot*>(self)->m_timedOut = true;
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        this);
    // start runs from an idle callback inside gtk_main. Any modal dialog it opens then spins its
    // own loop, and the timer keeps firing inside it.
    g_idle_add(
        [](gpointer self) -> gboolean {
          static_cast<CPilot*>(self)->m_start();
          return G_SOURCE_REMOVE;
        },
        this);
    gtk_main();
    // The timer is removed so Tick never runs on a pilot that has gone. The deadline source is
    // removed only if it has not already fired, because a fired deadline removes itself by
    // returning G_SOURCE_REMOVE.
    g_source_remove(timer);
    if (!m_timedOut) g_source_remove(deadline);
    // Success needs both conditions: no time-out, and every step has acted.
    return !m_timedOut && m_steps.empty();
  }

 private:
  static gboolean Tick(gpointer self) {
    auto* p = static_cast<CPilot*>(self);
    // Only the front step is tried, so a later step waits even if its window is already up.
    if (!p->m_steps.empty() && p->m_steps.front()()) {
      p->m_steps.pop_front();
      // Quitting after the last step ends the gtk_main that Fly started.
      if (p->m_steps.empty()) gtk_main_quit();
    }
    return G_SOURCE_CONTINUE;
  }

  std::deque<Step> m_steps;
  std::function<void()> m_start;
  bool m_timedOut = false;
};

// Clicks a button from its own idle callback: the click may run a modal loop.
void ClickLater(GtkWidget* button) {
  // The click runs from its own idle callback. A handler that runs a modal dialog then blocks only
  // that callback, not the pilot step that scheduled it, so the step can return true at once.
  g_idle_add(
      [](gpointer b) -> gboolean {
        gtk_button_clicked(GTK_BUTTON(b));
        return G_SOURCE_REMOVE;
      },
      button);
}

class GtkWindowTest : public ::testing::Test {
 protected:
  // Each run uses its own temporary folder, named by process id. The hand-over path lies inside
  // it, so TearDown removes the file along with the folder.
  void SetUp() override {
    m_dir = fs::path(::testing::TempDir()) / ("korvan-gtk-" + std::to_string(::getpid()));
    fs::create_directories(m_dir);
    m_settings.host = "127.0.0.1";
    m_settings.operatorName = "Kor'van 운영팀";
    m_settings.operatorPhone = "02-555-0199";
    m_settings.handOverPath = (m_dir / "logdata.dat").string();
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // A message box with this caption: note its text and close it.
  CPilot::Step Message(const char* caption, std::vector<std::string>* seen) {
    // The step waits until a visible message dialog with this caption exists. It then records the
    // dialog's text, in order, and answers OK to close it.
    return [caption, seen] {
      GtkWidget* box = FindToplevel(caption);
      // A toplevel window with the right title that is not a message dialog is not taken.
      if (!box || !GTK_IS_MESSAGE_DIALOG(box)) return false;
      seen->push_back(MessageText(box));
      gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
      return true;
    };
  }

  fs::path m_dir;
  SLauncherSettings m_settings;
};

TEST_F(GtkWindowTest, MainWindowPaintsItsLabelsAndKeepsTheDialUpButtonsDisabled) {
  CConceptDlg dlg(m_settings, {});
  dlg.Show();
  Pump();
  GtkWidget* win = dlg.Window();
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(win)), texts::kMainCaption);
  cairo_surface_t* shot = Snapshot(win, "korvan-main.png");
  // The image must be at least 467 by 331 pixels; every rectangle checked below lies inside that
  // size.
  EXPECT_GE(cairo_image_surface_get_width(shot), 467);
  EXPECT_GE(cairo_image_surface_get_height(shot), 331);
  // Each label in its colour, where its control sits; the operator's name and
  // telephone number come from the settings.
  EXPECT_GT(CountColour(shot, 12, 10, 443, 37, 64, 255, 64, 12), 100);  // 1077
  EXPECT_GT(CountColour(shot, 24, 66, 210, 17, 255, 192, 192), 10);     // 1078
  EXPECT_GT(CountColour(shot, 24, 186, 210, 17, 128, 255, 255), 10);    // 1082
  EXPECT_GT(CountColour(shot, 96, 224, 150, 17, 255, 192, 255), 10);    // 1084
  EXPECT_GT(CountColour(shot, 250, 224, 190, 17, 64, 255, 64), 10);     // 1085
  EXPECT_GT(CountColour(shot, 24, 254, 220, 17, 255, 64, 64), 10);      // 1086
  // The labels have a black shadow.
  EXPECT_GT(CountColour(shot, 12, 10, 443, 37, 0, 0, 0, 12), 50);
  cairo_surface_destroy(shot);

  // Control 1, which the other tests click to open the login dialog, and control 2 must be
  // enabled.
  EXPECT_TRUE(gtk_widget_get_sensitive(Control(win, 1)));
  EXPECT_TRUE(gtk_widget_get_sensitive(Control(win, 2)));
  // Each of the ten controls from 1038 through 1047 must be visible but disabled.
  for (int id = 1038; id <= 1047; ++id) {
    GtkWidget* b = Control(win, id);
    // ASSERT ends the test here when a control is missing, before null reaches the casts below.
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(gtk_widget_get_sensitive(b)) << id;
    EXPECT_TRUE(gtk_widget_get_visible(b)) << id;
  }

  // The dial-up settings dialogs exist with their four fields, though no enabled
  // button opens them; they keep what was entered.
  CPilot pilot;
  // First step: once the dialog is up, it fills its four fields, checks that field 1028 hides what
  // is typed, and answers OK.
  pilot.Add([] {
    GtkWidget* d = FindToplevel(texts::kConfigTelCaption);
    if (!d) return false;
    cairo_surface_destroy(Snapshot(d, "korvan-config-tel.png"));
    SetText(d, 1002, "user");
    SetText(d, 1028, "secret");
    SetText(d, 1001, "02");
    SetText(d, 1000, "01410");
    EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(Control(d, 1028))));
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
    return true;
  });
  std::string kept;
  // Second step: runs in the second DoModal, reads field 1000 back and cancels, so the value it
  // sees can only come from the first run.
  pilot.Add([&kept] {
    GtkWidget* d = FindToplevel(texts::kConfigTelCaption);
    if (!d) return false;
    kept = gtk_entry_get_text(GTK_ENTRY(Control(d, 1000)));
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
    return true;
  });
  // Both DoModal calls run one after the other from the idle callback. The second opens only after
  // the first returns, which lines the pilot's two steps up with them.
  ASSERT_TRUE(pilot.Fly([&dlg] {
    dlg.ConfigTel(2).DoModal();
    dlg.ConfigTel(2).DoModal();
  }));
  EXPECT_EQ(kept, "01410");
}

TEST_F(GtkWindowTest, LoginAsksAgainForAnEmptyPasswordThenHandsOver) {
  // A 296-byte record with a name at offset 4 and byte 194 set to 70; the hand-over file must
  // match it byte for byte.
  std::vector<uint8_t> record(296, 0);
  std::memcpy(record.data() + 4, "Arden", 5);
  record[194] = 70;
  // The server expects one login request of kLoginRequestSize and replies with the record without
  // closing.
  CFakeServer server({kLoginRequestSize, {record}, 0, false});
  m_settings.loginPort = server.Port();
  CConceptDlg dlg(m_settings, {});
  // Stops the launcher from starting the client, so only the message flow and the file are
  // checked.
  dlg.Core().SetStartClient(false);
  dlg.Show();
  Pump();

  std::vector<std::string> messages;
  CPilot pilot;
  // First attempt: it fills only the name and answers OK, so the empty password must raise the
  // input-error message.
  pilot.Add([] {
    GtkWidget* d = FindToplevel(texts::kLoginCaption);
    if (!d) return false;
    cairo_surface_destroy(Snapshot(d, "korvan-login.png"));
    // These maximum lengths match the login request's fields as RecordsTest lays them out: 17
    // bytes for the name, password bytes after it.
    EXPECT_EQ(gtk_entry_get_max_length(GTK_ENTRY(Control(d, 1027))), 17);
    EXPECT_EQ(gtk_entry_get_max_length(GTK_ENTRY(Control(d, 1028))), 8);
    EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(Control(d, 1028))));
    SetText(d, 1027, "Arden");
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
    return true;
  });
  pilot.Add(Message(texts::kInputErrorCaption, &messages));
  // After the error, the login dialog comes back with the name still filled in. Adding a password
  // and answering OK sends the request.
  pilot.Add([] {
    GtkWidget* d = FindToplevel(texts::kLoginCaption);
    if (!d) return false;
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(Control(d, 1027))), "Arden");
    SetText(d, 1028, "pw");
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
    return true;
  });
  // Once the welcome message is answered, no steps remain and Fly returns.
  pilot.Add(Message(texts::kMessageCaption, &messages));
  ASSERT_TRUE(pilot.Fly([&dlg] { ClickLater(Control(dlg.Window(), 1)); }));

  EXPECT_EQ(messages, (std::vector<std::string>{texts::kInputIncomplete, texts::kWelcome}));
  uint8_t expect[kLoginRequestSize];
  BuildLoginRequest({"Arden", "pw"}, expect);
  // Exactly one request arrived, and it carries the password, so the first attempt sent nothing.
  ASSERT_EQ(server.Received().size(), 1u);
  EXPECT_EQ(server.Received()[0], std::vector<uint8_t>(expect, expect + sizeof expect));
  EXPECT_EQ(ReadFile(m_settings.handOverPath), std::string(record.begin(), record.end()));
}

TEST_F(GtkWindowTest, SignUpFromTheLoginDialogKeepsWhatWasTypedAfterAMismatch) {
  // The server replies with the single byte 'P', which the launcher reports as a finished sign-up.
  CFakeServer server({kSignUpSize, {{'P'}}, 0, false});
  m_settings.signUpPort = server.Port();
  CConceptDlg dlg(m_settings, {});
  dlg.Show();
  Pump();

  // Each sign-up field with the maximum length its entry must have and the text typed into it.
  // Field 1000 stays empty and field 1029 differs from 1028, which forces a mismatch.
  struct {
    int id;
    int max;
    const char* text;
  } fields[] = {{1027, 10, "아르덴"},
                {1028, 8, "pw12"},
                {1029, 8, "pw13"},
                {1030, 12, "홍길동"},
                {1031, 10, "72/03/31"},
                {1032, 14, "720331-1234567"},
                {1000, 16, ""},
                {1033, 128, "서울시 종로구"},
                {1034, 32, "arden@example.org"}};
  std::vector<std::string> messages;
  CPilot pilot;
  // Button 1048 opens the sign-up dialog modally, so it is clicked through ClickLater and this
  // step can finish at once.
  pilot.Add([] {
    GtkWidget* d = FindToplevel(texts::kLoginCaption);
    if (!d) return false;
    ClickLater(Control(d, 1048));
    return true;
  });
  pilot.Add([&fields] {
    GtkWidget* d = FindToplevel(texts::kSignUpCaption);
    if (!d) return false;
    cairo_surface_destroy(Snapshot(d, "korvan-signup.png"));
    for (const auto& f : fields) {
      GtkWidget* e = Control(d, f.id);
      EXPECT_EQ(gtk_entry_get_max_length(GTK_ENTRY(e)), f.max) << f.id;
      gtk_entry_set_text(GTK_ENTRY(e), f.text);
    }
    EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(Control(d, 1029))));
    // Control 1074 must be present but hidden and disabled; the dialog's OK response does the
    // submitting.
    GtkWidget* submit = Control(d, 1074);
    EXPECT_FALSE(gtk_widget_get_visible(submit));
    EXPECT_FALSE(gtk_widget_get_sensitive(submit));
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
    return true;
  });
  pilot.Add(Message(texts::kInputErrorCaption, &messages));
  // After the mismatch, the sign-up dialog returns with everything still typed in. Fixing the
  // repeated password and answering OK sends the record.
  pilot.Add([] {
    GtkWidget* d = FindToplevel(texts::kSignUpCaption);
    if (!d) return false;
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(Control(d, 1033))), "서울시 종로구");
    SetText(d, 1029, "pw12");
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
    return true;
  });
  pilot.Add(Message(texts::kMessageCaption, &messages));
  // The login dialog is still open after the sign-up; cancelling it ends the flow.
  pilot.Add([] {
    GtkWidget* d = FindToplevel(texts::kLoginCaption);
    if (!d) return false;
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
    return true;
  });
  ASSERT_TRUE(pilot.Fly([&dlg] { ClickLater(Control(dlg.Window(), 1)); }));

  EXPECT_EQ(messages, (std::vector<std::string>{texts::kPasswordMismatch, texts::kSignUpDone}));
  // The expected record is built from the form as corrected, with the empty field 1000 as an empty
  // string.
  SSignUpForm form{"아르덴",         "pw12", "pw12",          "홍길동",           "72/03/31",
                   "720331-1234567", "",     "서울시 종로구", "arden@example.org"};
  uint8_t expect[kSignUpSize];
  ASSERT_TRUE(BuildSignUpRecord(form, expect));
  // Exactly one record arrived, so the mismatched form was never sent.
  ASSERT_EQ(server.Received().size(), 1u);
  EXPECT_EQ(server.Received()[0], std::vector<uint8_t>(expect, expect + sizeof expect));
}

}  // namespace
}  // namespace kv

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // googletest removes its own flags first. gtk_init_check returns false when no display can be
  // opened, and the run then stops with exit code 1 instead of failing each test.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
