// The updater window on a real (virtual) display, against a loopback server: caption,
// controls, the close button ignored while running, the about box, and a screenshot
// taken while the files arrive (saved in the test log folder).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "tests/updater/UpdaterFixture.h"
#include "updater/UpdaterTexts.h"
#include "updater/app/GtkFrontEnd.h"

namespace kv {
namespace {

namespace T = texts::updater;
using namespace kv::test;

// Creates the folder named by KV_TEST_LOG_DIR when it is missing, so Snapshot can write into it on
// each call.
fs::path LogDir() {
  fs::path p = KV_TEST_LOG_DIR;
  fs::create_directories(p);
  return p;
}

// Depth-first search by widget name: it returns root itself on a match and nullptr for a leaf that
// does not match. Once a match is found, later siblings are skipped, so the first match in child
// order wins.
GtkWidget* FindByName(GtkWidget* root, const std::string& name) {
  if (name == gtk_widget_get_name(root)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  // Carries the name and the result through gpointer, because the callback is a captureless lambda
  // that has to convert to a plain C function pointer.
  struct SSearch {
    const std::string* name;
    GtkWidget* found;
  } s{&name, nullptr};
  // gtk_container_forall also visits a container's internal children, so widgets built into
  // composite containers can be found too.
  gtk_container_forall(
      GTK_CONTAINER(root),
      [](GtkWidget* child, gpointer data) {
        auto* s = static_cast<SSearch*>(data);
        if (!s->found) s->found = FindByName(child, *s->name);
      },
      &s);
  return s.found;
}

// Runs the GTK loop for about ms milliseconds without blocking. It drains pending events, then
// sleeps 2 ms so the loop does not spin. The window only reflects the updater's progress while
// events are processed here.
void Pump(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    g_usleep(2000);
  }
}

bool Snapshot(GtkWidget* window, const char* file) {
  int w = gtk_widget_get_allocated_width(window);
  int h = gtk_widget_get_allocated_height(window);
  // A window that has not been allocated yet reports a size of 1 or less, so no empty image is
  // written.
  if (w <= 1 || h <= 1) return false;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  // Paints the widget tree into an offscreen ARGB surface, so the PNG does not depend on reading
  // back the screen.
  gtk_widget_draw(window, cr);
  cairo_destroy(cr);
  bool ok = cairo_surface_write_to_png(s, (LogDir() / file).c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

TEST(UpdaterWindow, RunsAnUpdateWithItsControls) {
  CTempDir dir;
  STestKey key;
  SRelease oldRelease;
  oldRelease.versions = {0x01000000, 0x01000000};
  oldRelease.launcher = Bytes("launcher v1");
  oldRelease.client = Bytes("client v1");
  oldRelease.entries = {Entry("a.spr", "alpha", 1)};
  WriteInstallation(dir.Path(), oldRelease, key);
  // The new release changes only the client version. It grows the client to 200000 bytes and adds
  // b.spr, so both a client file and a pack entry have to be downloaded.
  SRelease newRelease = oldRelease;
  newRelease.versions.client = 0x01000001;
  newRelease.client.assign(200000, 'c');
  newRelease.entries.push_back(Entry("b.spr", std::string(50000, 'b'), 2));
  SServerFaults slow;
  slow.piece = 4096;
  slow.pieceDelayUs = 20000;  // a few seconds for the whole client
  CFakeUpdateServer server(newRelease, key, slow);

  SUpdaterCommandLine cmd;
  cmd.settings.port = server.Port();
  cmd.settings.dir = dir.Path().string();
  cmd.answer = 0;
  CUpdaterWindow w(cmd);
  w.Show();
  GtkWidget* win = w.Window();
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(win)), T::kCaption);
  // These are the names the front end gives its widgets. All four are asserted before any of them
  // is used.
  GtkWidget* progress = FindByName(win, "ctl-1026");
  GtkWidget* status = FindByName(win, "ctl-1075");
  GtkWidget* cancel = FindByName(win, "ctl-1076");
  GtkWidget* about = FindByName(win, "menu-about");
  ASSERT_TRUE(progress && status && cancel && about);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(cancel)), T::kCancelButton);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(about)), T::kAboutMenu);

  w.Core().Start();
  // Until the files arrive.
  for (int i = 0; i < 500 && w.Core().Running() && w.Core().Step() != CUpdater::kStepClientFile; ++i) Pump(20);
  ASSERT_EQ(w.Core().Step(), CUpdater::kStepClientFile);
  // Gives the labels and the progress bar time to catch up with the step that was just reached.
  Pump(300);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(status)), T::kReceiving);
  double fraction = gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(progress));
  EXPECT_GE(fraction, 0.0);
  // A fraction below 1 shows that the transfer is still under way when the screenshot is taken.
  EXPECT_LT(fraction, 1.0);
  EXPECT_TRUE(Snapshot(win, "ruvane-window.png"));

  // The close button does nothing while the update runs.
  GdkEvent* del = gdk_event_new(GDK_DELETE);
  // The event needs its GdkWindow. A reference is taken because gdk_event_free releases the window
  // that the event holds.
  del->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(win)));
  gtk_main_do_event(del);
  gdk_event_free(del);
  // The window is still shown and the core still runs, so the delete request was swallowed.
  EXPECT_TRUE(gtk_widget_get_visible(win));
  EXPECT_TRUE(w.Core().Running());

  // Waits at most 1500 × 20 ms, about 30 s, for the update to finish.
  for (int i = 0; i < 1500 && w.Core().Running(); ++i) Pump(20);
  EXPECT_EQ(w.Core().Result(), EUpdateResult::Success);
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(progress)), 1.0);
  // The client is installed under the name tessarine, and it must match the new release byte for
  // byte.
  EXPECT_EQ(ReadBytes(dir.Path() / "tessarine"), newRelease.client);
}

}  // namespace
}  // namespace kv

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // gtk_init_check returns false when there is no display instead of aborting, so the test can
  // exit with a hint.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
