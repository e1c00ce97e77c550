// The plugin's modal dialog on Windows: a dialog resource of the own module
// whose check boxes, drop-down list and label are filled from DialogFields.
#include "platform/Platform.h"
#include "platform/win32/Win32Module.h"

#include <windows.h>

namespace atr::platform {

namespace {

// What the dialog procedure finds in the window's DWLP_USER slot.
struct DialogContext {
  DialogFields* fields = nullptr;
  HICON icon = nullptr;
};

void fillControls(HWND dialog, DialogContext& context) {
  // Icon 1 as both the big and the small window icon.
  context.icon = static_cast<HICON>(
      LoadImageW(ownModule(), MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
  if (context.icon != nullptr) {
    SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(context.icon));
    SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(context.icon));
  }
  const DialogFields& fields = *context.fields;
  for (const auto& [id, checked] : fields.checkBoxes) {
    CheckDlgButton(dialog, id, checked ? BST_CHECKED : BST_UNCHECKED);
  }
  HWND list = GetDlgItem(dialog, fields.listId);
  for (std::size_t row = 0; row < fields.listLines.size(); ++row) {
    SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(fields.listLines[row].c_str()));
    if (static_cast<int>(row) == fields.listSelection) {
      SendMessageA(list, CB_SETCURSEL, row, 0);
    }
  }
  SetDlgItemTextA(dialog, fields.labelId, fields.labelText.c_str());
}

void readControls(HWND dialog, DialogFields& fields) {
  for (auto& [id, checked] : fields.checkBoxes) {
    checked = IsDlgButtonChecked(dialog, id) == BST_CHECKED;
  }
  LRESULT row = SendDlgItemMessageA(dialog, fields.listId, CB_GETCURSEL, 0, 0);
  fields.listSelection = row == CB_ERR ? -1 : static_cast<int>(row);
}

INT_PTR CALLBACK dialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    fillControls(dialog, *reinterpret_cast<DialogContext*>(lParam));
    return TRUE; // the system sets the focus
  }
  if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    if (LOWORD(wParam) == IDOK) {
      auto* context = reinterpret_cast<DialogContext*>(GetWindowLongPtrW(dialog, DWLP_USER));
      readControls(dialog, *context->fields);
    }
    EndDialog(dialog, LOWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

} // namespace

bool modalDialogsAvailable() { return true; }

bool runModalDialog(void* parent, int dialogId, DialogFields& fields) {
  // Only OK writes to fields (readControls).
  DialogContext context{&fields};
  INT_PTR result =
      DialogBoxParamW(ownModule(), MAKEINTRESOURCEW(dialogId), static_cast<HWND>(parent),
                      dialogProcedure, reinterpret_cast<LPARAM>(&context));
  if (context.icon != nullptr) {
    DestroyIcon(context.icon);
  }
  return result == IDOK;
}

} // namespace atr::platform
