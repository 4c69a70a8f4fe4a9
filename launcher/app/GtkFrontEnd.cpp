/*
 * Builds the launcher's GTK window and its login, sign-up and dial-up dialogs, and passes the
 * player's input to a CLauncher core. CConceptDlg owns the core, the login dialog (which owns the
 * sign-up dialog) and four dial-up dialogs. Its OK button runs the login dialog in a loop until
 * the core reports the request sent. Each dialog is built once, hidden after each showing and
 * shown again; its values live in strings that are copied into the entries before it runs and
 * copied back only on OK. A 20 ms timer polls the sockets and ticks the core, and a stack of open
 * modal windows decides which window a message box sits over.
 */
#include "launcher/app/GtkFrontEnd.h"

#include <sys/wait.h>

#include <cstdio>

#include "common/EventLoop.h"
#include "common/GameIcon.h"
#include "common/Log.h"
#include "launcher/LauncherTexts.h"

namespace kv {

namespace {

// Size of the drawing area that fills the main window; the buttons and painted labels are placed
// at fixed pixel positions inside it.
constexpr int kMainWidth = 467;
constexpr int kMainHeight = 331;
// The free Korean fonts closest to the dialog font of the game's launcher.
constexpr char kFontFamily[] = "UnDotum, NanumGothic, Noto Sans CJK KR, sans-serif";

// Modal windows open right now, innermost last: message boxes belong to the top one.
std::vector<GtkWindow*>& ModalStack() {
  // A function-local static, so the stack exists before any dialog runs. It is pushed and popped
  // around each gtk_dialog_run in this file, so it stays balanced.
  static std::vector<GtkWindow*> stack;
  return stack;
}

// Runs a dialog modally; true when it ended with OK.
bool RunModal(GtkWidget* dialog) {
  // Pushed before the nested loop of gtk_dialog_run starts, so a message box raised from a
  // callback while this dialog is open finds the dialog on top. Any response other than OK counts
  // as cancel, including closing the window. The dialog is only hidden, so its widgets survive for
  // the next showing.
  ModalStack().push_back(GTK_WINDOW(dialog));
  gtk_widget_show(dialog);
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_hide(dialog);
  ModalStack().pop_back();
  return response == GTK_RESPONSE_OK;
}

// Creates a modal dialog of fixed size that is transient for parent, so it stays above that
// window.
GtkWidget* NewDialog(GtkWindow* parent, const char* title) {
  GtkWidget* d = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(d), title);
  gtk_window_set_transient_for(GTK_WINDOW(d), parent);
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(d), FALSE);
  // Closing the window must hide it, not destroy it: the dialog is shown again.
  g_signal_connect(d, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  // The two buttons are named ctl-1 and ctl-2 after their control numbers.
  gtk_widget_set_name(gtk_dialog_add_button(GTK_DIALOG(d), texts::kOk, GTK_RESPONSE_OK),
                      ControlName(1).c_str());
  gtk_widget_set_name(gtk_dialog_add_button(GTK_DIALOG(d), texts::kCancel, GTK_RESPONSE_CANCEL),
                      ControlName(2).c_str());
  // Entries are set to activate the default, so pressing Enter in any field answers OK.
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  return d;
}

// maxChars caps how many characters the entry accepts. Password entries hide their text and tell
// input methods they hold a password.
GtkWidget* NewEntry(int id, int maxChars, bool password) {
  GtkWidget* e = gtk_entry_new();
  gtk_widget_set_name(e, ControlName(id).c_str());
  gtk_entry_set_max_length(GTK_ENTRY(e), maxChars);
  gtk_entry_set_activates_default(GTK_ENTRY(e), TRUE);
  if (password) {
    gtk_entry_set_visibility(GTK_ENTRY(e), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(e), GTK_INPUT_PURPOSE_PASSWORD);
  }
  return e;
}

GtkWidget* NewLabel(const char* text) {
  GtkWidget* l = gtk_label_new(text);
  gtk_label_set_xalign(GTK_LABEL(l), 0.0f);
  return l;
}

// Sets the border and spacing of the dialog's content area each time it is fetched; calling it
// twice on one dialog only sets the same values again.
GtkWidget* Content(GtkWidget* dialog) {
  GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(box), 10);
  gtk_box_set_spacing(GTK_BOX(box), 8);
  return box;
}

GtkWidget* NewGrid() {
  GtkWidget* g = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(g), 6);
  gtk_grid_set_column_spacing(GTK_GRID(g), 8);
  return g;
}

std::string EntryText(GtkWidget* e) {
  return gtk_entry_get_text(GTK_ENTRY(e));
}

// A tile in place of the background picture: dark stone with a diamond grid.
cairo_pattern_t* MakeBackground() {
  // Paints a 32-pixel tile: a dark fill and a one-pixel diamond joining the midpoints of its four
  // edges. Repeating the tile forms the grid.
  constexpr int n = 32;
  cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_RGB24, n, n);
  cairo_t* cr = cairo_create(tile);
  cairo_set_source_rgb(cr, 0.10, 0.13, 0.22);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0.16, 0.21, 0.34);
  cairo_set_line_width(cr, 1.0);
  cairo_move_to(cr, 0, n / 2.0);
  cairo_line_to(cr, n / 2.0, 0);
  cairo_line_to(cr, n, n / 2.0);
  cairo_line_to(cr, n / 2.0, n);
  cairo_close_path(cr);
  cairo_stroke(cr);
  cairo_destroy(cr);
  cairo_pattern_t* p = cairo_pattern_create_for_surface(tile);
  // The pattern holds its own reference to the surface, so the local reference is dropped here.
  cairo_surface_destroy(tile);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
  return p;
}

// One text painted on the main window: its control number, its box in window pixels, whether it
// uses the big font, and its colour.
struct SLabel {
  int id;
  int x, y, w, h;
  bool big;
  uint8_t r, g, b;
};

// Order matters: Paint pairs each entry with the text at the same index of its textOf array.
constexpr SLabel kLabels[] = {
    {1077, 12, 10, 443, 36, true, 64, 255, 64},     {1078, 24, 66, 210, 16, false, 255, 192, 192},
    {1079, 24, 96, 210, 16, false, 192, 192, 255},  {1080, 24, 126, 210, 16, false, 244, 196, 120},
    {1081, 24, 156, 210, 16, false, 255, 255, 128}, {1082, 24, 186, 210, 16, false, 128, 255, 255},
    {1083, 24, 224, 70, 16, false, 192, 255, 192},  {1084, 96, 224, 150, 16, false, 255, 192, 255},
    {1085, 250, 224, 190, 16, false, 64, 255, 64},  {1086, 24, 254, 220, 16, false, 255, 64, 64},
};

// Child-watch callback for the handed-over client: it logs the wait status and releases the pid
// handle.
void ReapClient(GPid pid, gint status, gpointer) {
  KV_INFO("the client (pid %d) ended with status %d", static_cast<int>(pid), status);
  g_spawn_close_pid(pid);
}

}  // namespace

// Example: 1027 gives "ctl-1027".
std::string ControlName(int id) {
  return "ctl-" + std::to_string(id);
}

void InstallLauncherStyle() {
  // The static flag turns every call after the first into a no-op.
  static bool done = false;
  if (done) return;
  done = true;
  std::string css = std::string("window, dialog, label, entry, button { font-family: ") + kFontFamily +
                    "; font-size: 9pt; }\n"
                    "dialog, messagedialog, window.korvan { background-color: rgb(192,192,192); }\n"
                    // The main window places its buttons 30 pixels apart; themes' taller
                    // buttons would overlap there.
                    "window.korvan button { min-height: 0; padding: 1px 6px; }\n";
  GtkCssProvider* p = gtk_css_provider_new();
  gtk_css_provider_load_from_data(p, css.c_str(), -1, nullptr);
  // The provider is added to the default screen at application priority, so it covers every window
  // created afterwards and overrides the theme. The screen keeps its own reference, so the local
  // one is released next.
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(p),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(p);
}

// ---- Dial-up settings -----------------------------------------------------------------

CConfigTelDlg::CConfigTelDlg(GtkWindow* parent) {
  // The four entries hold user id, password, area code and number; the area entry is narrowed to
  // five characters.
  m_dialog = NewDialog(parent, texts::kConfigTelCaption);
  GtkWidget* grid = NewGrid();
  m_entries[0] = NewEntry(1002, 32, false);
  m_entries[1] = NewEntry(1028, 32, true);
  m_entries[2] = NewEntry(1001, 8, false);
  m_entries[3] = NewEntry(1000, 24, false);
  gtk_entry_set_width_chars(GTK_ENTRY(m_entries[2]), 5);
  gtk_grid_attach(GTK_GRID(grid), NewLabel(texts::kTelUserId), 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), m_entries[0], 1, 0, 2, 1);
  gtk_grid_attach(GTK_GRID(grid), NewLabel(texts::kTelPassword), 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), m_entries[1], 1, 1, 2, 1);
  gtk_grid_attach(GTK_GRID(grid), NewLabel(texts::kTelNumberNote), 0, 2, 3, 1);
  gtk_grid_attach(GTK_GRID(grid), NewLabel(texts::kTelArea), 0, 3, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), m_entries[2], 1, 3, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), m_entries[3], 2, 3, 1, 1);
  gtk_box_pack_start(GTK_BOX(Content(m_dialog)), grid, TRUE, TRUE, 0);
  gtk_widget_show_all(grid);
}

CConfigTelDlg::~CConfigTelDlg() {
  gtk_widget_destroy(m_dialog);
}

bool CConfigTelDlg::DoModal() {
  // Stored values are copied into the entries before each showing and copied back only on OK, so
  // Cancel discards what was typed.
  for (int i = 0; i < 4; ++i) gtk_entry_set_text(GTK_ENTRY(m_entries[i]), m_values[i].c_str());
  if (!RunModal(m_dialog)) return false;
  for (int i = 0; i < 4; ++i) m_values[i] = EntryText(m_entries[i]);
  return true;
}

// ---- Sign-up ----------------------------------------------------------------------------

namespace {

// One sign-up field; member points at the SSignUpForm string that receives the field's text.
struct SRegField {
  int id;
  const char* label;
  int maxChars;
  bool password;
  std::string SSignUpForm::*member;
};

// This order sets the order of the grid rows, of m_entries and of m_values; Form relies on it to
// map values back to form members.
const SRegField kRegFields[] = {
    {1027, texts::kFieldName, kSignUpNameChars, false, &SSignUpForm::name},
    {1028, texts::kFieldPassword, kSignUpPasswordChars, true, &SSignUpForm::password},
    {1029, texts::kFieldPasswordAgain, kSignUpPasswordChars, true, &SSignUpForm::passwordAgain},
    {1030, texts::kFieldPersonal, kSignUpPersonalChars, false, &SSignUpForm::personal},
    {1031, texts::kFieldBirth, kSignUpBirthChars, false, &SSignUpForm::birth},
    {1032, texts::kFieldResident, kSignUpResidentChars, false, &SSignUpForm::resident},
    {1000, texts::kFieldPhone, kSignUpPhoneChars, false, &SSignUpForm::phone},
    {1033, texts::kFieldAddress, kSignUpAddressChars, false, &SSignUpForm::address},
    {1034, texts::kFieldEmail, kSignUpEmailChars, false, &SSignUpForm::email},
};

}  // namespace

CBasicRegDlg::CBasicRegDlg(GtkWindow* parent) {
  m_dialog = NewDialog(parent, texts::kSignUpCaption);
  GtkWidget* grid = NewGrid();
  int row = 0;
  for (const SRegField& f : kRegFields) {
    GtkWidget* e = NewEntry(f.id, f.maxChars, f.password);
    // Width in characters is two more than the limit, capped at 32. A limit of 8 gives 10; a limit
    // of 50 gives 32.
    gtk_entry_set_width_chars(GTK_ENTRY(e), f.maxChars > 32 ? 32 : f.maxChars + 2);
    gtk_grid_attach(GTK_GRID(grid), NewLabel(f.label), 0, row, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), e, 1, row, 1, 1);
    // The birth field gets a hint label in a third column.
    if (f.id == 1031) gtk_grid_attach(GTK_GRID(grid), NewLabel(texts::kFieldBirthHint), 2, row, 1, 1);
    m_entries.push_back(e);
    ++row;
  }
  // One stored value per entry, each empty until the first OK.
  m_values.resize(m_entries.size());
  gtk_box_pack_start(GTK_BOX(Content(m_dialog)), grid, TRUE, TRUE, 0);
  gtk_widget_show_all(grid);
  // Present in the game's dialog, hidden and disabled.
  GtkWidget* submit = gtk_button_new_with_label(texts::kSubmitButton);
  gtk_widget_set_name(submit, ControlName(1074).c_str());
  gtk_widget_set_sensitive(submit, FALSE);
  // no_show_all keeps show_all calls from revealing the button. It has no click handler and is
  // insensitive, so it does nothing.
  gtk_widget_set_no_show_all(submit, TRUE);
  gtk_box_pack_start(GTK_BOX(Content(m_dialog)), submit, FALSE, FALSE, 0);
}

CBasicRegDlg::~CBasicRegDlg() {
  gtk_widget_destroy(m_dialog);
}

bool CBasicRegDlg::DoModal() {
  for (size_t i = 0; i < m_entries.size(); ++i)
    gtk_entry_set_text(GTK_ENTRY(m_entries[i]), m_values[i].c_str());
  gtk_widget_grab_focus(m_entries[0]);
  if (!RunModal(m_dialog)) return false;
  for (size_t i = 0; i < m_entries.size(); ++i) m_values[i] = EntryText(m_entries[i]);
  return true;
}

SSignUpForm CBasicRegDlg::Form() const {
  SSignUpForm form;
  // m_values has one element per kRegFields entry, so index i names the same field in both.
  for (size_t i = 0; i < m_values.size(); ++i) form.*(kRegFields[i].member) = m_values[i];
  return form;
}

// ---- Login ------------------------------------------------------------------------------

CLoginDlg::CLoginDlg(GtkWindow* parent, CLauncher& core) : m_core(core) {
  m_dialog = NewDialog(parent, texts::kLoginCaption);
  GtkWidget* grid = NewGrid();
  m_name_entry = NewEntry(1027, kLoginNameChars, false);
  m_password_entry = NewEntry(1028, kLoginPasswordChars, true);
  gtk_entry_set_width_chars(GTK_ENTRY(m_name_entry), 19);
  gtk_entry_set_width_chars(GTK_ENTRY(m_password_entry), 19);
  gtk_grid_attach(GTK_GRID(grid), NewLabel("ID"), 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), m_name_entry, 1, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), NewLabel(texts::kFieldPassword), 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), m_password_entry, 1, 1, 1, 1);

  GtkWidget* group = gtk_frame_new(texts::kLoginGroup);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(row), 8);
  GtkWidget* reg = gtk_button_new_with_label(texts::kRegisterButton);
  gtk_widget_set_name(reg, ControlName(1048).c_str());
  g_signal_connect(reg, "clicked", G_CALLBACK(OnRegister), this);
  gtk_box_pack_start(GTK_BOX(row), NewLabel(texts::kFirstVisit), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(row), reg, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(group), row);

  GtkWidget* box = Content(m_dialog);
  gtk_box_pack_start(GTK_BOX(box), grid, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), group, FALSE, FALSE, 0);
  gtk_widget_show_all(box);
  // Created with the login dialog as parent, so the sign-up dialog stacks above it.
  m_reg = std::make_unique<CBasicRegDlg>(GTK_WINDOW(m_dialog));
}

CLoginDlg::~CLoginDlg() {
  // The sign-up dialog is transient for this one, so it is destroyed first.
  m_reg.reset();
  gtk_widget_destroy(m_dialog);
}

bool CLoginDlg::DoModal() {
  // The last typed password is put back here. When OnOk shows the dialog again after a failed
  // send, both fields then hold what was entered, even though the widget was emptied after the
  // previous showing.
  gtk_entry_set_text(GTK_ENTRY(m_name_entry), m_name.c_str());
  gtk_entry_set_text(GTK_ENTRY(m_password_entry), m_password.c_str());
  gtk_widget_grab_focus(m_name_entry);
  bool ok = RunModal(m_dialog);
  if (ok) {
    m_name = EntryText(m_name_entry);
    m_password = EntryText(m_password_entry);
  }
  // The password never stays in the widget between showings.
  gtk_entry_set_text(GTK_ENTRY(m_password_entry), "");
  return ok;
}

void CLoginDlg::ClearEntries() {
  // Overwrites the password's characters before clear, which only resets the length and leaves the
  // bytes in the buffer.
  std::fill(m_password.begin(), m_password.end(), '\0');
  m_name.clear();
  m_password.clear();
  gtk_entry_set_text(GTK_ENTRY(m_name_entry), "");
  gtk_entry_set_text(GTK_ENTRY(m_password_entry), "");
}

void CLoginDlg::OnRegister(GtkButton*, gpointer self) {
  // GTK signal trampoline; self is the CLoginDlg passed at connect time.
  static_cast<CLoginDlg*>(self)->Register();
}

void CLoginDlg::Register() {
  // An input error shows the dialog again with what was typed.
  for (;;) {
    if (!m_reg->DoModal()) return;
    // When SignUp runs, the sign-up dialog is hidden and off the modal stack, so a message box
    // from the core sits over the login dialog.
    ESendResult r = m_core.SignUp(m_reg->Form());
    // Only InputError and BadText reopen the form with its values kept; any other result ends the
    // loop.
    if (r != ESendResult::InputError && r != ESendResult::BadText) return;
  }
}

// ---- Main window ------------------------------------------------------------------------

CConceptDlg::CConceptDlg(const SLauncherSettings& settings, std::vector<std::string> clientArgs) {
  // The core is created first and given this window as its view, because the login dialog created
  // later keeps a reference to it.
  m_core = std::make_unique<CLauncher>(settings, *this);
  m_core->SetClientArgs(std::move(clientArgs));
  InstallLauncherStyle();

  m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(m_window), texts::kMainCaption);
  gtk_window_set_resizable(GTK_WINDOW(m_window), FALSE);
  gtk_style_context_add_class(gtk_widget_get_style_context(m_window), "korvan");
  // Closing the window quits the main loop. Returning TRUE stops GTK from destroying the window;
  // the destructor does that instead.
  g_signal_connect(m_window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     gtk_main_quit();
                     return TRUE;
                   }),
                   nullptr);

  // A fixed container places the drawing area and the buttons at absolute pixel positions.
  m_fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(m_window), m_fixed);
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, kMainWidth, kMainHeight);
  g_signal_connect(area, "draw", G_CALLBACK(OnDraw), this);
  gtk_fixed_put(GTK_FIXED(m_fixed), area, 0, 0);
  m_background = MakeBackground();

  // Dial-up services: a button each, and a settings button each; all disabled.
  const int rows[4] = {62, 92, 122, 167};
  for (int i = 0; i < 4; ++i) {
    // The connect buttons get control numbers 1039 to 1042 and their settings buttons 1043 to
    // 1046, with one dial-up dialog per service.
    AddButton(1039 + i, "접속", 250, rows[i], 80, 24, false);
    AddButton(1043 + i, texts::kSettingsButton, 340, rows[i], 100, 24, false);
    m_configTel[i] = std::make_unique<CConfigTelDlg>(GTK_WINDOW(m_window));
  }
  AddButton(1047, texts::kHelpButton, 250, 250, 80, 24, false);
  AddButton(1038, texts::kKorvanButton, 24, 290, 100, 28, false);
  // Only OK and Cancel are enabled; Cancel quits the main loop, as closing the window does.
  GtkWidget* ok = AddButton(1, texts::kOk, 250, 290, 90, 28, true);
  GtkWidget* cancel = AddButton(2, texts::kCancel, 350, 290, 90, 28, true);
  g_signal_connect(ok, "clicked",
                   G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<CConceptDlg*>(self)->OnOk(); }),
                   this);
  g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkButton*, gpointer) { gtk_main_quit(); }), nullptr);

  m_login = std::make_unique<CLoginDlg>(GTK_WINDOW(m_window), *m_core);
  // OnPoll runs every 20 ms, about 50 times a second. The source id is kept so the destructor can
  // remove the timer.
  m_pollSource = g_timeout_add(20, OnPoll, this);
}

CConceptDlg::~CConceptDlg() {
  // The timer goes first so OnPoll cannot run against a half-destroyed window. Dialogs that are
  // transient for the window go before it, and the core, which holds this object as its view, goes
  // last.
  if (m_pollSource) g_source_remove(m_pollSource);
  m_login.reset();
  for (auto& c : m_configTel) c.reset();
  gtk_widget_destroy(m_window);
  cairo_pattern_destroy(m_background);
  m_core.reset();
}

GtkWidget* CConceptDlg::AddButton(int id, const char* text, int x, int y, int w, int h, bool enabled) {
  GtkWidget* b = gtk_button_new_with_label(text);
  gtk_widget_set_name(b, ControlName(id).c_str());
  gtk_widget_set_size_request(b, w, h);
  gtk_widget_set_sensitive(b, enabled);
  gtk_fixed_put(GTK_FIXED(m_fixed), b, x, y);
  return b;
}

void CConceptDlg::Show() {
  gtk_widget_show_all(m_window);
}

// Returns FALSE so the draw signal continues to any other handlers.
gboolean CConceptDlg::OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
  static_cast<CConceptDlg*>(self)->Paint(cr);
  return FALSE;
}

void CConceptDlg::Paint(cairo_t* cr) {
  cairo_set_source(cr, m_background);
  cairo_paint(cr);

  // Two texts come from the settings: the operator's name and phone, shown by the eighth and ninth
  // labels.
  const SLauncherSettings& s = m_core->Settings();
  const char* textOf[] = {texts::kLabelWelcome, texts::kLabelDirect,    texts::kLabelUnitel,
                          texts::kLabelHitel,   texts::kLabelNownuri,   texts::kLabelChollian,
                          texts::kLabelInquiry, s.operatorName.c_str(), s.operatorPhone.c_str(),
                          texts::kLabelHelp};
  for (size_t i = 0; i < std::size(kLabels); ++i) {
    const SLabel& l = kLabels[i];
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string(kFontFamily);
    // Absolute size in device pixels: 30 for the big label, 12 for the rest.
    pango_font_description_set_absolute_size(font, (l.big ? 30 : 12) * PANGO_SCALE);
    pango_font_description_set_weight(font, l.big ? PANGO_WEIGHT_MEDIUM : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, textOf[i], -1);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(layout, &tw, &th);
    // The big label's font is narrow; squeeze the text into its place instead.
    double sx = tw > l.w ? static_cast<double>(l.w) / tw : 1.0;
    // Pass 0 paints a black copy one pixel right and down, and pass 1 paints the coloured text
    // over it, giving a drop shadow. The clip box is one pixel larger so the shadow's edge is
    // kept, and the text is centred vertically in its box.
    for (int pass = 0; pass < 2; ++pass) {
      cairo_save(cr);
      cairo_rectangle(cr, l.x, l.y, l.w + 1, l.h + 1);
      cairo_clip(cr);
      cairo_translate(cr, l.x + (pass ? 0 : 1), l.y + (pass ? 0 : 1) + (l.h - th) / 2.0);
      cairo_scale(cr, sx, 1.0);
      if (pass)
        cairo_set_source_rgb(cr, l.r / 255.0, l.g / 255.0, l.b / 255.0);
      else
        cairo_set_source_rgb(cr, 0, 0, 0);
      pango_cairo_show_layout(cr, layout);
      cairo_restore(cr);
    }
    g_object_unref(layout);
  }
}

gboolean CConceptDlg::OnPoll(gpointer self) {
  auto* d = static_cast<CConceptDlg*>(self);
  // A message box shown from a socket callback runs a nested loop; the sockets wait
  // until it is closed.
  if (d->m_inPoll) return G_SOURCE_CONTINUE;
  d->m_inPoll = true;
  // Handles any ready socket work, then the core's periodic work. Returning G_SOURCE_CONTINUE
  // keeps the timer running.
  CPoller::Main().Poll(0);
  d->m_core->Tick();
  d->m_inPoll = false;
  return G_SOURCE_CONTINUE;
}

void CConceptDlg::OnOk() {
  // Repeats until the core reports the request sent; any other result shows the dialog again.
  // Cancel ends the loop with the name and password kept.
  for (;;) {
    if (!m_login->DoModal()) return;
    ESendResult r = m_core->Login(m_login->Form());
    if (r == ESendResult::Sent) {
      // After a successful send the name and password are wiped, so the next showing starts empty.
      m_login->ClearEntries();
      return;
    }
  }
}

void CConceptDlg::ShowMessage(const SMessage& msg) {
  // The box is parented to the innermost open modal window, or to the main window when none is
  // open. It pushes itself, so a box raised while it is up goes above it.
  GtkWindow* parent = ModalStack().empty() ? GTK_WINDOW(m_window) : ModalStack().back();
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s",
                                          msg.text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), msg.caption.c_str());
  ModalStack().push_back(GTK_WINDOW(box));
  gtk_dialog_run(GTK_DIALOG(box));
  ModalStack().pop_back();
  gtk_widget_destroy(box);
}

void CConceptDlg::LoginFinished(ELoginResult result) {
  // Only a hand-over with a known client pid gets a child watch, which reaps the client when it
  // exits.
  if (result == ELoginResult::HandedOver && m_core->ClientPid() > 0)
    g_child_watch_add(m_core->ClientPid(), ReapClient, nullptr);
}

int RunGtkFrontEnd(const SLauncherSettings& settings, const std::vector<std::string>& clientArgs) {
  // Without a display GTK cannot start, and the function returns 2, the same status main uses for
  // a bad command line.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr,
                 "korvan: no display for the launcher window; use \"korvan login\" or \"korvan signup\"\n");
    return 2;
  }
  {
    // The game's icon for every window of the launcher; the pixbuf keeps its own copy.
    const int size = 64;
    std::vector<uint8_t> rgba = DrawGameIcon(size);
    // The pixbuf only views the vector's bytes, since it has no destroy function, so a copy is
    // taken before rgba goes out of scope. Each row is size * 4 bytes of RGBA, 256 bytes at 64
    // pixels.
    GdkPixbuf* view = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4,
                                               nullptr, nullptr);
    if (GdkPixbuf* icon = view ? gdk_pixbuf_copy(view) : nullptr) {
      // GTK keeps its own reference to the default icon, so the local reference is released.
      gtk_window_set_default_icon(icon);
      g_object_unref(icon);
    }
    if (view) g_object_unref(view);
  }
  // gtk_main returns once a handler calls gtk_main_quit; dlg is then destroyed before the function
  // returns 0.
  CConceptDlg dlg(settings, clientArgs);
  dlg.Show();
  gtk_main();
  return 0;
}

}  // namespace kv
