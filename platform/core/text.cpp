// UTF-8 <-> wide conversion for host names, case folding and file-name patterns.
#include "core/text.h"

namespace platform {

namespace {

void AppendUtf8(std::string &out, uint32_t c) {
    if (c >= 0xDC80 && c <= 0xDCFF) { // an escaped host byte
        out.push_back(static_cast<char>(c - 0xDC00));
        return;
    }
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

} // namespace

std::string Utf8FromWide(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (WCHAR c : wide)
        AppendUtf8(out, static_cast<uint32_t>(c));
    return out;
}

std::wstring WideFromUtf8(std::string_view utf8) {
    std::wstring out;
    out.reserve(utf8.size());
    size_t i = 0;
    const size_t n = utf8.size();
    while (i < n) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int extra = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : -1;
        if (b >= 0xF5)
            extra = -1;
        uint32_t c = extra == 3 ? b & 0x07 : extra == 2 ? b & 0x0F : b & 0x1F;
        bool ok = extra > 0 && i + extra < n;
        for (int k = 1; ok && k <= extra; ++k) {
            unsigned char t = static_cast<unsigned char>(utf8[i + k]);
            if ((t & 0xC0) != 0x80)
                ok = false;
            else
                c = (c << 6) | (t & 0x3F);
        }
        if (ok) {
            // Overlong forms, surrogates and values past U+10FFFF are not valid.
            uint32_t min = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
            if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
                ok = false;
        }
        if (ok) {
            out.push_back(static_cast<WCHAR>(c));
            i += extra + 1;
        } else {
            out.push_back(static_cast<WCHAR>(0xDC00 + b));
            ++i;
        }
    }
    return out;
}

WCHAR FoldCase(WCHAR c) {
    uint32_t u = static_cast<uint32_t>(c);
    if (u < 0x80)
        return (u >= 'A' && u <= 'Z') ? static_cast<WCHAR>(u + 32) : c;
    if (u >= 0xC0 && u <= 0xDE && u != 0xD7)
        return static_cast<WCHAR>(u + 32);
    if (u >= 0x100 && u <= 0x17F) {
        // Latin Extended-A pairs upper/lower letters; the pairing flips at U+0139 and U+0179.
        bool oddUpper = (u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E);
        if (u == 0x130 || u == 0x131 || u == 0x138 || u == 0x149 || u == 0x17F)
            return c;
        if (oddUpper)
            return (u & 1) ? static_cast<WCHAR>(u + 1) : c;
        return (u & 1) ? c : static_cast<WCHAR>(u + 1);
    }
    if (u >= 0x391 && u <= 0x3AB && u != 0x3A2)
        return static_cast<WCHAR>(u + 32);
    if (u >= 0x410 && u <= 0x42F)
        return static_cast<WCHAR>(u + 32);
    if (u >= 0x400 && u <= 0x40F)
        return static_cast<WCHAR>(u + 80);
    return c;
}

std::wstring Folded(std::wstring_view text) {
    std::wstring out(text);
    for (WCHAR &c : out)
        c = FoldCase(c);
    return out;
}

bool EqualNoCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i]))
            return false;
    return true;
}

bool MatchPattern(std::wstring_view pattern, std::wstring_view name) {
    if (pattern == L"*.*")
        pattern = L"*";
    // Iterative wildcard match with one backtrack point for the last '*'.
    size_t p = 0, n = 0, star = std::wstring_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            mark = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == L'?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::wstring_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*')
        ++p;
    return p == pattern.size();
}

} // namespace platform
