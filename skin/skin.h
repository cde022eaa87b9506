// skin: the small skinned control library the player's and the plug-in's windows are built from.
//
// One plain struct per control: set the fields, then Create(); handlers are std::function and run
// on the GUI thread (the thread that created the control). Every Text in or out is GBK (code page
// 936) bytes; windows show it through the W functions after an explicit 936 -> UTF-16 conversion.
//
// Every control and form is a real window carrying its name as a global-atom window property, and
// answers the cross-process query protocol of skin/probe.h, so end-to-end tests and accessibility
// tools can find it by name and read it (see skin/README.md).
//
// Lifetime: a control struct owns its window. Destroying the struct destroys the window; when the
// window goes first (its parent was destroyed), the struct's hwnd becomes nullptr. Keep structs at
// a stable address while their window exists (they are found again through the window).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace skin {

using Text = std::string;  // GBK bytes

// ---- set-up and text ------------------------------------------------------------------------

// Registers the window classes, picks the UI font, creates the GUI-thread dispatcher. Call once on
// the GUI thread before creating anything (Create() calls it too; repeated calls do nothing).
void Init();

std::wstring Wide(const Text& gbk);          // GBK -> UTF-16 (code page 936)
Text Gbk(const std::wstring& wide);          // UTF-16 -> GBK (code page 936)
std::wstring WideFromUtf8(const std::string& utf8);
std::string Utf8(const std::wstring& wide);

// The look: one dark palette shared by every control.
namespace color {
constexpr COLORREF kBack = RGB(0x1e, 0x1f, 0x24);      // window background
constexpr COLORREF kPanel = RGB(0x2a, 0x2c, 0x33);     // raised surfaces: buttons, edits, lists
constexpr COLORREF kBar = RGB(0x16, 0x17, 0x1b);       // title bar
constexpr COLORREF kBorder = RGB(0x3c, 0x3f, 0x48);
constexpr COLORREF kText = RGB(0xe6, 0xe8, 0xee);
constexpr COLORREF kDimText = RGB(0x9a, 0x9f, 0xab);
constexpr COLORREF kAccent = RGB(0x2f, 0x9b, 0xff);    // played part, focus, selection
constexpr COLORREF kAccent2 = RGB(0x5a, 0x63, 0x75);   // second (buffered) part
constexpr COLORREF kHover = RGB(0x38, 0x3b, 0x45);
constexpr COLORREF kTick = RGB(0xf0, 0xb4, 0x28);  // chapter marks on a slider
constexpr COLORREF kPressed = RGB(0x24, 0x6f, 0xbf);
}  // namespace color

// Font of the UI (a CJK-capable face: Microsoft YaHei, else another installed CJK face).
// height in pixels (character height), weight FW_NORMAL / FW_BOLD; cached, never delete it.
HFONT UiFont(int height = 14, int weight = FW_NORMAL, BYTE charset = DEFAULT_CHARSET);
std::wstring UiFontFace();  // the face UiFont picked

// ---- DPI ------------------------------------------------------------------------------------

// Sizes and places of controls are designed at 96 DPI ("design pixels"); the skin shows them at
// the DPI of their top-level window (the program is per-monitor DPI aware): fonts, pictures, hit
// areas and child places scale, and follow the window to a monitor of another scale.
int SystemDpi();
// The DPI of hwnd's window (its monitor's); the system's where Windows does not tell (Windows 7).
int Dpi(HWND hwnd);
// A length in design pixels, in pixels at hwnd's DPI.
int Px(HWND hwnd, int designPixels);

// ---- running work on the GUI thread ---------------------------------------------------------

// Hands fn to the GUI thread (the thread that called Init) and returns at once.
void PostToGui(std::function<void()> fn);
// Runs fn on the GUI thread and waits for it; runs it directly when called on the GUI thread.
// Never call it from a worker the GUI thread is waiting for.
void SendToGui(std::function<void()> fn);
bool OnGuiThread();

// A repeating timer on the GUI thread (e.g. the once-a-second progress refresh).
struct Timer {
  std::function<void()> onTick;
  void Start(int periodMs);  // restarts when running
  void Stop();               // period 0
  bool Running() const { return id_ != 0; }
  ~Timer();
  UINT_PTR id_ = 0;
};

// Dispatches pending window messages of this thread (when input or messages wait).
void PumpMessages();

// ---- pictures ------------------------------------------------------------------------------

// A decoded picture (32-bit premultiplied BGRA DIB), from the bytes of a PNG/BMP/JPEG/GIF file
// (decoded with WIC). name is informational: the probe reads it (e.g. "play", "pause").
struct Picture {
  HBITMAP bitmap = nullptr;
  int width = 0;   // design pixels (and pixels of bitmap)
  int height = 0;
  Text name;
  // The same picture drawn at twice the size, used from 150 % on so nothing is blurred.
  std::shared_ptr<Picture> large;
  ~Picture();
  static std::shared_ptr<Picture> FromBytes(const void* data, size_t size, const Text& name = {});
  // From w x h opaque BGRA pixels, rows top-down (a picture made at run time).
  static std::shared_ptr<Picture> FromBgra(const uint8_t* pixels, int w, int h, const Text& name = {});
  // Draws scaled into (x, y, w, h) with alpha: from `large` when it is nearer that size, and
  // resampled smoothly (kept for the next paint) when the size is not the bitmap's own.
  void Draw(HDC hdc, int x, int y, int w, int h) const;
  mutable HBITMAP scaled_ = nullptr;
  mutable int scaledW_ = 0, scaledH_ = 0;
};
using PictureRef = std::shared_ptr<Picture>;

// ---- base of every control -----------------------------------------------------------------

enum class Kind : int {
  Window = 1, Frame, Button, PictureBox, Label, Edit, List, Slider, Menu, MessageBox
};

struct Control {
  // fields, set before Create()
  HWND parent = nullptr;  // parent window (a form's hwnd)
  Text name;              // the control's name, e.g. "进度滑块条" (GBK); findable cross-process
  int x = 0, y = 0, dx = 0, dy = 0;  // place in the parent's client area, design pixels
  bool visible = true;
  Text tag;               // free text the program may attach (e.g. a tile number)

  HWND hwnd = nullptr;    // after Create()

  virtual ~Control();
  Control() = default;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  void SetBounds(int x, int y, int dx, int dy);  // before or after Create(); design pixels
  // Place in pixels at the window's present DPI (a layout computed for that DPI).
  void SetPixelBounds(int x, int y, int w, int h);
  void Show(bool show = true);
  void Hide() { Show(false); }
  bool IsVisible() const;
  void Enable(bool enable = true);
  void SetTag(const Text& t) { tag = t; }
  void Destroy();
  virtual Kind kind() const = 0;

 protected:
  HWND CreateControl(const wchar_t* cls, DWORD style, DWORD exStyle, const std::wstring& text);
};

// ---- forms ---------------------------------------------------------------------------------

// A form: a top-level window (frameless, painted by the skin) or a child window of `parent`.
// x, y, dx, dy: position and CLIENT size. A top-level form with `owner` stays above its owner.
// A top-level form's x, y are screen pixels and its dx, dy design pixels (scaled at Create).
struct Window : Control {
  Text title;               // window text (top-level title; FindWindow finds it)
  HWND owner = nullptr;     // top-level owner (for modal windows and message boxes)
  bool child = false;       // create as a child of parent instead of top-level
  bool taskbar = true;      // top-level: show in the taskbar
  bool border = true;       // 1-pixel skin border around the client area
  COLORREF background = color::kBack;
  bool clickThrough = false;  // paint-only surface (e.g. a video area drawn by someone else)
  bool transparent = false;   // child form: shows its parent beneath instead of a background
  // Top-level: a sizing border, maximise (also Aero snap and Win+arrows), the title bar of its
  // SkinFrame as the caption (drag, double-click maximises and restores). The client is the whole
  // window; minWidth / minHeight (design pixels) bound it.
  bool resizable = false;
  int minWidth = 0, minHeight = 0;

  std::function<void(bool active)> onActivate;  // top-level activated / deactivated
  std::function<bool()> onClose;                // return false to keep the window
  std::function<void()> onDestroy;              // about to be destroyed (children still exist)
  std::function<void(int w, int h)> onSize;
  std::function<void(int x, int y)> onDoubleClick;  // on the window's own surface
  // Top-level: moved to a monitor of another scale (children already placed for it; the size
  // follows with onSize).
  std::function<void(int dpi)> onDpiChanged;
  // Any message before the skin handles it; set handled = true to answer it yourself.
  std::function<LRESULT(UINT msg, WPARAM wp, LPARAM lp, bool& handled)> onMessage;

  bool Create();
  Kind kind() const override { return Kind::Window; }

  void SetTitle(const Text& t);
  Text Title() const;
  void Close();                       // WM_CLOSE (asks onClose)
  // Makes the window a child of newParent at (x, y) (nullptr: top-level at x, y), fixing styles.
  void Reparent(HWND newParent, int x, int y);
  void SetTopmost(bool on);
  // Window rect: a child's in design pixels, a top-level window's in screen pixels.
  void MoveTo(int x, int y, int w, int h);
  void ToggleMaximized();  // resizable top-level forms
  bool IsMaximized() const;
  int ClientWidth() const;
  int ClientHeight() const;

  // Modal: disables the owner, shows the window and runs a message loop until the window is
  // destroyed or EndModal is called; re-enables and re-activates the owner; returns the result.
  int RunModal();
  void EndModal(int result);  // ends the loop and destroys the window

  bool modal_ = false;
  bool endModal_ = false;
  bool ownerWasEnabled_ = false;
  int modalResult_ = 0;
};

// A window of another module inside a resizable form (the engine's picture) lets the form's
// sizing border through to it, as the skin's own controls do.
void PassSizingBorder(HWND window);

// The skinned frame of a form: draws the title bar (caption, title-bar buttons) at the top of its
// parent form and the form's border; dragging the bar moves the top-level window. Title-bar
// buttons: 1 menu (reported through onButton), 2 minimise, 4 maximise / restore (resizable forms),
// 3 close; 2, 3 and 4 act by themselves on the top-level window. From the left: 1, 2, 4, 3. With
// dx/dy 0 it spans the parent's width and barHeight. The caption is its window text (WM_GETTEXT
// reads it).
struct SkinFrame : Control {
  Text caption;
  int barHeight = 36;
  int captionLeft = 12;      // where the caption text starts (room for a logo picture)
  bool menuButton = true;
  bool minimizeButton = true;
  bool maximizeButton = false;
  bool closeButton = true;
  std::function<void(int button)> onButton;  // 1 = menu

  bool Create();
  Kind kind() const override { return Kind::Frame; }
  void SetCaption(const Text& t);  // any time
  Text Caption() const;
  // Place of title-bar button n (1..4) in the frame's client area (pixels); empty when the button
  // is not shown.
  RECT ButtonRect(int n) const;

  int hot_ = 0, pressed_ = 0;
  bool autoWidth_ = false;
};

// A push button with a text or a picture (picture wins when set).
struct Button : Control {
  Text text;
  PictureRef picture;
  int fontHeight = 14;
  std::function<void()> onClick;

  bool Create();
  Kind kind() const override { return Kind::Button; }
  void SetText(const Text& t);
  Text GetText() const;
  void SetPicture(PictureRef p);

  bool hot_ = false, down_ = false;
};

// A picture box: draws a picture (centred, scaled down to fit when larger); optional click.
struct PictureBox : Control {
  PictureRef picture;
  std::function<void()> onClick;  // also reports which box: read its tag

  bool Create();
  Kind kind() const override { return Kind::PictureBox; }
  void SetPicture(PictureRef p);
  bool SetPictureBytes(const void* data, size_t size, const Text& pictureName = {});
  PictureRef GetPicture() const { return picture; }

  bool down_ = false;
};

// A transparent label: one or more lines (CR LF or LF breaks; long lines wrap).
struct Label : Control {
  Text text;
  int fontHeight = 14;
  int fontWeight = FW_NORMAL;
  BYTE charset = DEFAULT_CHARSET;
  COLORREF textColor = color::kText;
  bool opaque = false;  // a filled, bordered box (a tip) instead of what lies beneath
  COLORREF background = color::kPanel;
  enum Align { Left, Center, Right } align = Left;
  bool centerVertically = true;

  bool Create();
  Kind kind() const override { return Kind::Label; }
  void SetText(const Text& t);  // GUI thread only
  Text GetText() const;
};

// A single-line edit box. onEnter runs when the user enters it (click or focus), so hints can be
// cleared; onDoubleClick on a double-click; onChange after each edit by the user.
struct Edit : Control {
  Text text;
  int fontHeight = 14;
  bool password = false;
  std::function<void()> onEnter;
  std::function<void()> onDoubleClick;
  std::function<void()> onChange;

  bool Create();
  Kind kind() const override { return Kind::Edit; }
  void SetText(const Text& t);
  Text GetText() const;
  void Focus();

  ~Edit() override;
  HWND inner_ = nullptr;  // the system EDIT inside the skinned box
  bool settingText_ = false;
};

// A report list: columns with widths (width 0: hidden), rows of cells, a current row.
// Rows and the current row are 1-based; 0 means none.
struct ListColumn {
  Text heading;
  int width = 80;
};
struct ReportList : Control {
  std::vector<ListColumn> columns;
  std::function<void(int row)> onDoubleClick;  // row under the mouse, 0 when none
  std::function<void(int row)> onSelect;       // current row changed

  bool Create();
  Kind kind() const override { return Kind::List; }
  void AddColumn(const Text& heading, int width);  // before or after Create()
  int AddRow(const std::vector<Text>& cells = {});  // returns its number (1-based)
  void SetCell(int row, int col, const Text& value);  // col 1-based
  Text Cell(int row, int col) const;
  int RowCount() const;
  void DeleteAllRows();
  int CurrentRow() const;
  void SetCurrentRow(int row);
};

// A horizontal slider with a position, a maximum, a second position with its own maximum (e.g.
// played / buffered) and an idle flag (drawn flat, without a thumb). Events from the user only:
// onPress when taken hold of, onChange for each move of the position, onRelease when let go.
// Setters never raise events.
struct Slider : Control {
  int pos = 0, max = 100;
  int pos2 = 0, max2 = 100;
  bool idle = false;
  bool showThumb = true;
  std::vector<int> ticks;  // marks across the track at these positions (chapters), not while idle
  std::vector<int> marks;  // positions (of max) marked with a tick across the track
  std::function<void()> onPress;
  std::function<void()> onChange;
  std::function<void()> onRelease;
  // The pointer over the slider (held or not) at client x; and when it has left.
  std::function<void(int x)> onHover;
  std::function<void()> onHoverEnd;

  bool Create();
  Kind kind() const override { return Kind::Slider; }
  int ValueAt(int clientX) const;  // the position a press at client x would give
  void SetPos(int v);
  void SetMax(int v);
  void SetPos2(int v);
  void SetMax2(int v);
  void SetIdle(bool v);
  void SetTicks(std::vector<int> positions);
  void SetMarks(std::vector<int> v);
  int Pos() const { return pos; }
  int Max() const { return max; }
  bool Dragging() const { return dragging_; }

  bool dragging_ = false;
  bool hovering_ = false;
};

// A pop-up menu of items and separators. onClick receives the 1-based index of the chosen item,
// separators counted. Popup shows it at a screen position and returns at once; the menu closes
// on a click of an item, a click elsewhere, Esc or deactivation. Its window is a top-level
// window of class "QVSkinMenu" named by `name`, answering the list queries (rows = item texts,
// then a TAB and "checked" / "disabled" for such items).
// An item may carry a submenu (AddSubmenu): pointing at it or clicking it (or Right) opens the
// submenu beside it, a window of its own named by the submenu's name that does not take the
// activation; choosing there calls the submenu's onClick and closes the whole menu.
struct PopupMenu {
  Text name = "弹出菜单";
  int itemHeight = 25;
  int width = 160;
  std::function<void(int index)> onClick;

  // hint: dim text at the right (a key); checked: a tick in front; disabled: shown dim, not chosen.
  void AddItem(const Text& text, const Text& hint = {}, bool checked = false, bool disabled = false);
  void AddSeparator(const Text& text = "分割线");
  // An item opening a submenu named subName; the submenu is owned by this menu.
  PopupMenu& AddSubmenu(const Text& text, const Text& subName);
  void Clear();  // every item and submenu (closes the menu first)
  int Count() const { return static_cast<int>(items_.size()); }
  void Popup(HWND owner, int screenX, int screenY);
  void Close();  // this menu and its open submenus
  bool IsOpen() const { return hwnd_ != nullptr; }
  ~PopupMenu();

  struct Item {
    Text text;
    bool separator = false;
    Text hint;
    bool checked = false;
    bool disabled = false;
    std::unique_ptr<PopupMenu> submenu;
  };
  std::vector<Item> items_;
  HWND hwnd_ = nullptr;
  int hot_ = 0;
  PopupMenu* parent_ = nullptr;  // the menu this one is a submenu of
  int openSub_ = 0;              // index of the item whose submenu is open
  bool keysToSub_ = false;       // the keyboard moves in the open submenu
  int dpi_ = 96;                 // of the window it was opened from; itemHeight and width are at 96

  void Show(HWND owner, int screenX, int screenY, const RECT* beside);
};

// A skinned message box: a title, a text (CR LF lines) and an OK button ("确定"); modal to owner.
// With timeoutMs > 0 it closes by itself after that time. Returns 1 when the user pressed OK,
// 2 when closed otherwise (close button, Esc), 0 on time-out. Its window is a top-level form
// named "消息框" titled by `title`; its text is the label "消息文本", the button "确定按钮".
int ShowMessageBox(HWND owner, const Text& title, const Text& text, int timeoutMs = 0);

// The system's open-file dialog, modal to owner. filter: "name|pattern|name|pattern" (GBK);
// folder: where it starts (empty: the system's choice); title: nullptr for the system's own.
// Gives the chosen file's full path, empty when the user cancels.
std::wstring ChooseFileToOpen(HWND owner, const Text& filter, const std::wstring& folder,
                              const wchar_t* title = nullptr);
// The user's desktop folder with a trailing backslash; empty when the system does not say.
std::wstring DesktopFolder();

}  // namespace skin
