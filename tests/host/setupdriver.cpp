// Drives a packer plugin's setup dialog the way a user does (Windows only,
// run under Wine with a display): the main thread calls ConfigurePacker with a
// host window as parent; a second thread finds the dialog by its caption,
// reads and changes its controls through window messages and presses a
// button, then waits for the dialog to go away.
//
//   setupdriver PLUGIN ACTION...
//
//   layout      the dialog: caption, owner, font, style, size, place and
//               icons, then every control in tab order with id, class, text,
//               position and size in dialog units, and its style
//   state       the check boxes, the list (count, selection, first and
//               selected line) and the label 1004
//   click:ID    clicks control ID (a check box)
//   select:N    selects row N of the list (-1: none)
//   shot:FILE   writes the dialog window as it is on screen to a BMP file
//   ok, cancel  clicks OK or Cancel
//   close       closes the window from its system menu
//
// Every wait is bounded: without a dialog after 20 seconds, or with one still
// open 10 seconds after the last action, the driver ends with exit code 2.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr wchar_t kCaption[] = L"ZORVA setup";

std::atomic<bool> gConfigureReturned{false};

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string narrow(const std::wstring& s) {
  std::string out;
  for (wchar_t c : s) {
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return out;
}

std::string windowText(HWND window) {
  wchar_t buffer[512] = {};
  GetWindowTextW(window, buffer, 512);
  return narrow(buffer);
}

std::string className(HWND window) {
  wchar_t buffer[64] = {};
  GetClassNameW(window, buffer, 64);
  return narrow(buffer);
}

// Pixels back to dialog units: the dialog manager computed the pixels as
// MulDiv(units, base, 4 or 8), so the exact inverse is found by search.
struct DialogUnits {
  int baseX = 0;
  int baseY = 0;
  explicit DialogUnits(HWND dialog) {
    RECT r{0, 0, 4, 8};
    MapDialogRect(dialog, &r);
    baseX = r.right;
    baseY = r.bottom;
  }
  static std::string invert(int pixels, int base, int divisor) {
    for (int units = 0; units <= 2000; ++units) {
      if (MulDiv(units, base, divisor) == pixels) {
        return std::to_string(units);
      }
    }
    std::string unmatched = std::to_string(pixels);
    unmatched += "px?"; // not a whole number of dialog units
    return unmatched;
  }
  std::string x(int px) const { return invert(px, baseX, 4); }
  std::string y(int px) const { return invert(px, baseY, 8); }
};

std::string styleWords(HWND control) {
  LONG style = GetWindowLongW(control, GWL_STYLE);
  std::string cls = className(control);
  std::string words;
  if (cls == "Button") {
    switch (style & BS_TYPEMASK) {
    case BS_AUTOCHECKBOX:
      words = "autocheckbox";
      break;
    case BS_DEFPUSHBUTTON:
      words = "defpushbutton";
      break;
    case BS_PUSHBUTTON:
      words = "pushbutton";
      break;
    default:
      words = "button-type-" + std::to_string(style & BS_TYPEMASK);
    }
  } else if (cls == "Static") {
    words = (style & SS_TYPEMASK) == SS_LEFT ? "left"
                                             : "static-type-" + std::to_string(style & SS_TYPEMASK);
  } else if (cls == "ComboBox") {
    words = (style & 3) == CBS_DROPDOWNLIST ? "dropdownlist"
                                            : "combo-type-" + std::to_string(style & 3);
  }
  if (style & WS_VSCROLL) {
    words += " vscroll";
  }
  if (style & WS_GROUP) {
    words += " group";
  }
  if (style & WS_TABSTOP) {
    words += " tabstop";
  }
  return words;
}

void printLayout(HWND dialog) {
  DialogUnits units(dialog);
  say("caption " + windowText(dialog));
  HWND owner = GetWindow(dialog, GW_OWNER);
  say("owner " + (owner ? windowText(owner) : std::string("none")));

  HFONT font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
  LOGFONTW lf{};
  GetObjectW(font, sizeof lf, &lf);
  HDC screen = GetDC(nullptr);
  int points = MulDiv(-lf.lfHeight, 72, GetDeviceCaps(screen, LOGPIXELSY));
  ReleaseDC(nullptr, screen);
  say("font " + narrow(lf.lfFaceName) + " " + std::to_string(points));

  LONG style = GetWindowLongW(dialog, GWL_STYLE);
  std::string words;
  for (auto [bit, name] : {std::pair<LONG, const char*>{WS_POPUP, "popup"},
                           {WS_CAPTION, "caption"},
                           {WS_SYSMENU, "sysmenu"},
                           {DS_MODALFRAME, "modalframe"}}) {
    if ((style & bit) == bit) {
      words += words.empty() ? name : std::string(" ") + name;
    }
  }
  say("style " + words);

  RECT client{};
  GetClientRect(dialog, &client);
  say("client " + units.x(client.right) + " x " + units.y(client.bottom));

  // Centred in the work area of the screen (within a pixel).
  RECT frame{};
  GetWindowRect(dialog, &frame);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  int dx = (frame.left + frame.right) - (work.left + work.right);
  int dy = (frame.top + frame.bottom) - (work.top + work.bottom);
  say(std::string("centred ") + (std::abs(dx) <= 2 && std::abs(dy) <= 2 ? "yes" : "no"));

  bool big = SendMessageW(dialog, WM_GETICON, ICON_BIG, 0) != 0;
  bool small = SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0) != 0;
  say(std::string("icons ") + (big ? "big" : "-") + " " + (small ? "small" : "-"));

  // Children in Z order, which is the tab order.
  for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    RECT r{};
    GetWindowRect(c, &r);
    POINT topLeft{r.left, r.top};
    ScreenToClient(dialog, &topLeft);
    std::string height = units.y(r.bottom - r.top);
    std::string words = styleWords(c);
    if (className(c) == "ComboBox") {
      // A drop-down list's template height is that of the open list, which
      // the system cuts to whole rows: not comparable. The list's window
      // carries the scroll bar.
      height = "(list)";
      COMBOBOXINFO info{};
      info.cbSize = sizeof info;
      if (GetComboBoxInfo(c, &info) && (GetWindowLongW(info.hwndList, GWL_STYLE) & WS_VSCROLL)) {
        words += " list-vscroll";
      }
    }
    say("control " + std::to_string(static_cast<short>(GetDlgCtrlID(c))) + " " + className(c) +
        " \"" + windowText(c) + "\" " + units.x(topLeft.x) + "," + units.y(topLeft.y) + " " +
        units.x(r.right - r.left) + "x" + height + " " + words);
  }
}

std::string listLine(HWND list, LRESULT row) {
  LRESULT length = SendMessageA(list, CB_GETLBTEXTLEN, row, 0);
  if (length == CB_ERR) {
    return "none";
  }
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  SendMessageA(list, CB_GETLBTEXT, row, reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

void printState(HWND dialog) {
  for (int id : {1001, 1002, 1005, 1006, 1007, 1008}) {
    say("check " + std::to_string(id) + " " +
        std::to_string(SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0)));
  }
  HWND list = GetDlgItem(dialog, 1003);
  LRESULT selected = SendMessageA(list, CB_GETCURSEL, 0, 0);
  say("list " + std::to_string(SendMessageA(list, CB_GETCOUNT, 0, 0)) + " rows, selected " +
      std::to_string(selected));
  say("first " + listLine(list, 0));
  say("selected " + listLine(list, selected));
  say("label " + windowText(GetDlgItem(dialog, 1004)));
}

// The window as it is on screen, as a 24-bit bottom-up BMP.
bool writeScreenshot(HWND dialog, const std::string& path) {
  RedrawWindow(dialog, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Sleep(300);
  RECT r{};
  GetWindowRect(dialog, &r);
  int width = r.right - r.left;
  int height = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  SelectObject(memory, old);
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  int stride = (width * 3 + 3) & ~3;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(stride) * height);
  GetDIBits(memory, bitmap, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
            DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);

  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    return false;
  }
  bool ok = std::fwrite(&file, sizeof file, 1, out) == 1 &&
            std::fwrite(&info, sizeof info, 1, out) == 1 &&
            std::fwrite(pixels.data(), pixels.size(), 1, out) == 1;
  return std::fclose(out) == 0 && ok;
}

HWND waitForDialog() {
  for (int i = 0; i < 1000; ++i) {
    if (HWND dialog = FindWindowW(L"#32770", kCaption)) {
      if (IsWindowVisible(dialog)) {
        return dialog;
      }
    }
    if (gConfigureReturned) {
      return nullptr;
    }
    Sleep(20);
  }
  return nullptr;
}

void click(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) {
    say("no control " + std::to_string(id));
    return;
  }
  SendMessageW(control, BM_CLICK, 0, 0);
}

void drive(const std::vector<std::string>& actions) {
  HWND dialog = waitForDialog();
  if (dialog == nullptr) {
    say("no dialog");
    std::fflush(stdout);
    ExitProcess(2);
  }
  for (const std::string& a : actions) {
    if (a == "layout") {
      printLayout(dialog);
    } else if (a == "state") {
      printState(dialog);
    } else if (a.rfind("click:", 0) == 0) {
      click(dialog, std::atoi(a.c_str() + 6));
    } else if (a.rfind("select:", 0) == 0) {
      SendDlgItemMessageA(dialog, 1003, CB_SETCURSEL, static_cast<WPARAM>(std::atoi(a.c_str() + 7)),
                          0);
    } else if (a.rfind("shot:", 0) == 0) {
      say(writeScreenshot(dialog, a.substr(5)) ? "shot written" : "shot failed");
    } else if (a == "ok") {
      click(dialog, IDOK);
    } else if (a == "cancel") {
      click(dialog, IDCANCEL);
    } else if (a == "close") {
      PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else {
      say("unknown action " + a);
    }
  }
  for (int i = 0; i < 500 && IsWindow(dialog); ++i) {
    Sleep(20);
  }
  if (IsWindow(dialog)) {
    say("dialog still open");
    std::fflush(stdout);
    ExitProcess(2);
  }
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: setupdriver PLUGIN ACTION...\n");
    return 1;
  }
  HMODULE plugin = LoadLibraryA(argv[1]);
  if (plugin == nullptr) {
    std::printf("cannot load %s\n", argv[1]);
    return 1;
  }
  using ConfigureFn = void (*)(HWND, HINSTANCE);
  auto configure = reinterpret_cast<ConfigureFn>(
      reinterpret_cast<void*>(GetProcAddress(plugin, "ConfigurePacker")));
  if (configure == nullptr) {
    std::printf("missing export ConfigurePacker\n");
    return 1;
  }
  // The file manager's window stands in as the dialog's parent.
  HWND host = CreateWindowExW(0, L"STATIC", L"host window", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  std::thread driver(drive, std::vector<std::string>(argv + 2, argv + argc));
  configure(host, plugin);
  gConfigureReturned = true;
  driver.join();
  say("configure returned");
  DestroyWindow(host);
  FreeLibrary(plugin);
  return 0;
}
