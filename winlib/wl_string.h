// CString: the wide string type of the Windows programs.
#pragma once

#include <windows.h>

#include <string>

class CString {
public:
    CString() = default;
    CString(const wchar_t* text) : text_(text ? text : L"") {}
    CString(const wchar_t* text, int length) : text_(text, length) {}

    operator LPCWSTR() const { return text_.c_str(); }
    int GetLength() const { return static_cast<int>(text_.size()); }
    bool IsEmpty() const { return text_.empty(); }
    void Empty() { text_.clear(); }

    // printf-style formatting with the C runtime's wide conventions
    // ("%s" takes a wide string).
    void Format(const wchar_t* format, ...);

    // Loads a string resource of the program module; FALSE when it is absent.
    BOOL LoadString(UINT id);

    int ReverseFind(wchar_t ch) const;
    CString Left(int count) const;

    CString& operator=(const wchar_t* text);
    CString& operator+=(const CString& other);
    friend CString operator+(const CString& a, const CString& b);
    friend bool operator==(const CString& a, const CString& b) { return a.text_ == b.text_; }
    friend bool operator!=(const CString& a, const CString& b) { return a.text_ != b.text_; }

private:
    std::wstring text_;
};
