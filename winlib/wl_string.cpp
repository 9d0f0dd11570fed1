/*
 * Implements the string operations that work on one std::wstring. Formatting and resource loading
 * replace the text and leave it empty on failure, while searching and cutting leave it as it was.
 */
#include "wl_string.h"

#include "wl_app.h"

#include <stdarg.h>
#include <stdio.h>

void CString::Format(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list count_args;
    // Measuring uses up an argument list, so it runs on a copy and args stays fresh for the write.
    va_copy(count_args, args);
    const int length = _vscwprintf(format, count_args);
    va_end(count_args);
    if (length < 0) {
        text_.clear();
    } else {
        // One extra element holds the terminator: "%d" with 42 measures 2, gets 3 and is cut back
        // to 2. An argument may point into this string, as text_ changes only at the swap.
        std::wstring buffer(static_cast<size_t>(length) + 1, L'\0');
        _vsnwprintf(&buffer[0], buffer.size(), format, args);
        buffer.resize(static_cast<size_t>(length));
        text_.swap(buffer);
    }
    va_end(args);
}

BOOL CString::LoadString(UINT id)
{
    // With a zero buffer size LoadStringW hands out a read-only pointer to
    // the resource text, which is not terminated.
    const wchar_t* resource = nullptr;
    const int length = ::LoadStringW(AfxGetInstanceHandle(), id,
                                     reinterpret_cast<LPWSTR>(&resource), 0);
    if (length <= 0 || !resource) {
        text_.clear();
        return FALSE;
    }
    text_.assign(resource, static_cast<size_t>(length));
    return TRUE;
}

int CString::ReverseFind(wchar_t ch) const
{
    const size_t pos = text_.rfind(ch);
    return pos == std::wstring::npos ? -1 : static_cast<int>(pos);
}

CString CString::Left(int count) const
{
    // The count is clamped to the text: for "abc", -1 gives an empty string and 5 gives "abc".
    if (count < 0)
        count = 0;
    return CString(text_.c_str(), count < GetLength() ? count : GetLength());
}

CString& CString::operator=(const wchar_t* text)
{
    text_ = text ? text : L"";
    return *this;
}

CString& CString::operator+=(const CString& other)
{
    text_ += other.text_;
    return *this;
}

CString operator+(const CString& a, const CString& b)
{
    CString result(a);
    result += b;
    return result;
}
