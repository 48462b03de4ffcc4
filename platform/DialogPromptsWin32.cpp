#include "platform/DialogPrompts.h"

// Win32Support.h comes first: it sets up windows.h for the rest.
#include "platform/Win32Support.h"

#include <commctrl.h>

#include <cstdint>
#include <vector>

namespace vl {

using win32::Narrow;
using win32::Wide;

TOverwriteAnswer TDialogPrompts::ConfirmOverwrite(const std::string& Text) {
  // The buttons in this order, whatever the system's usual order is; Yes is the default.
  struct TChoice {
    int Id;
    const wchar_t* Caption;
    TOverwriteAnswer Answer;
  };
  static constexpr TChoice kChoices[] = {
      {100, L"&Yes", TOverwriteAnswer::Yes},
      {101, L"&No", TOverwriteAnswer::No},
      {102, L"N&o to All", TOverwriteAnswer::NoToAll},
      {103, L"Yes to &All", TOverwriteAnswer::YesToAll},
  };
  TASKDIALOG_BUTTON buttons[std::size(kChoices)];
  for (std::size_t i = 0; i < std::size(kChoices); ++i) {
    buttons[i].nButtonID = kChoices[i].Id;
    buttons[i].pszButtonText = kChoices[i].Caption;
  }
  const std::wstring text = Wide(Text);
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = static_cast<HWND>(Owner);
  // The close box and Escape answer as a box closed another way.
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.pszWindowTitle = L"Confirm";
  config.pszMainIcon = TD_INFORMATION_ICON;
  config.pszContent = text.c_str();
  config.cButtons = static_cast<UINT>(std::size(buttons));
  config.pButtons = buttons;
  config.nDefaultButton = kChoices[0].Id;
  int pressed = 0;
  if (FAILED(::TaskDialogIndirect(&config, &pressed, nullptr, nullptr)))
    return TOverwriteAnswer::Closed;
  for (const TChoice& choice : kChoices)
    if (choice.Id == pressed) return choice.Answer;
  return TOverwriteAnswer::Closed;
}

namespace {

// An in-memory dialog template of the standard form: the header, then each control,
// each on a four-byte boundary, texts as UTF-16 with their terminating zero.
class TDialogTemplate {
 public:
  TDialogTemplate(DWORD Style, short Width, short Height, const std::wstring& Title,
                  WORD Controls) {
    DLGTEMPLATE header{};
    header.style =
        Style | DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    header.cdit = Controls;
    header.cx = Width;
    header.cy = Height;
    Append(&header, sizeof header);
    AppendWord(0);  // no menu
    AppendWord(0);  // the dialog's own class
    AppendText(Title);
    AppendWord(8);  // 8 point, the system's dialog font
    AppendText(L"MS Shell Dlg");
  }

  // Class is the atom of a system control class: 0x80 button, 0x81 edit, 0x82 static.
  void AddControl(WORD Class, DWORD Style, short X, short Y, short Width, short Height, WORD Id,
                  const std::wstring& Text) {
    Align();
    DLGITEMTEMPLATE item{};
    item.style = Style | WS_CHILD | WS_VISIBLE;
    item.x = X;
    item.y = Y;
    item.cx = Width;
    item.cy = Height;
    item.id = Id;
    Append(&item, sizeof item);
    AppendWord(0xFFFF);
    AppendWord(Class);
    AppendText(Text);
    AppendWord(0);  // no creation data
  }

  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(FWords.data()); }

 private:
  void Append(const void* Data, std::size_t Size) {
    const auto* words = static_cast<const WORD*>(Data);
    FWords.insert(FWords.end(), words, words + Size / sizeof(WORD));
  }
  void AppendWord(WORD Word) { FWords.push_back(Word); }
  void AppendText(const std::wstring& Text) {
    for (const wchar_t c : Text) FWords.push_back(static_cast<WORD>(c));
    FWords.push_back(0);
  }
  void Align() {
    if (FWords.size() % 2 != 0) FWords.push_back(0);
  }

  // A vector of WORDs starts on a boundary that DLGTEMPLATE needs (operator new aligns
  // for any fundamental type), and keeps every WORD on its own boundary.
  std::vector<WORD> FWords;
};

constexpr WORD kPasswordEdit = 100;

struct TPasswordDialog {
  std::wstring Password;
};

INT_PTR CALLBACK PasswordProc(HWND Dialog, UINT Message, WPARAM WParam, LPARAM LParam) {
  auto* state = reinterpret_cast<TPasswordDialog*>(::GetWindowLongPtrW(Dialog, DWLP_USER));
  switch (Message) {
    case WM_INITDIALOG: {
      ::SetWindowLongPtrW(Dialog, DWLP_USER, LParam);
      state = reinterpret_cast<TPasswordDialog*>(LParam);
      const HWND edit = ::GetDlgItem(Dialog, kPasswordEdit);
      ::SendMessageW(edit, EM_LIMITTEXT, 255, 0);
      ::SetWindowTextW(edit, state->Password.c_str());
      ::SendMessageW(edit, EM_SETSEL, 0, -1);
      ::SetFocus(edit);
      return FALSE;  // the focus is set
    }
    case WM_COMMAND:
      if (LOWORD(WParam) == IDOK) {
        const HWND edit = ::GetDlgItem(Dialog, kPasswordEdit);
        std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(edit)) + 1, L'\0');
        text.resize(static_cast<std::size_t>(
            ::GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
        state->Password = std::move(text);
        ::EndDialog(Dialog, IDOK);
        return TRUE;
      }
      if (LOWORD(WParam) == IDCANCEL) {
        ::EndDialog(Dialog, IDCANCEL);
        return TRUE;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

}  // namespace

bool TDialogPrompts::AskPassword(const std::string& Caption, const std::string& Prompt,
                                 std::string& Password) {
  // Sizes in dialog units, which follow the dialog's font and the desktop's text size.
  TDialogTemplate dialog(0, 200, 62, Wide(Caption), 4);
  dialog.AddControl(0x82, SS_LEFT | SS_NOPREFIX, 7, 7, 186, 10, 0xFFFF, Wide(Prompt));
  // What is typed is not shown.
  dialog.AddControl(0x81, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD, 7, 20, 186, 12,
                    kPasswordEdit, L"");
  dialog.AddControl(0x80, WS_TABSTOP | BS_DEFPUSHBUTTON, 89, 40, 50, 14, IDOK, L"OK");
  dialog.AddControl(0x80, WS_TABSTOP | BS_PUSHBUTTON, 143, 40, 50, 14, IDCANCEL, L"Cancel");

  TPasswordDialog state{Wide(Password)};
  const INT_PTR result =
      ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), dialog.Get(), static_cast<HWND>(Owner),
                                PasswordProc, reinterpret_cast<LPARAM>(&state));
  if (result != IDOK) return false;
  Password = Narrow(state.Password);
  return true;
}

}  // namespace vl
