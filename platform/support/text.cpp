/*
 * Converts between UTF-8 and wide strings in which one character holds a whole scalar value, and
 * compares wide text without regard to case. Both decoders run Decode over DecodeAt and differ in
 * what they put in place of a bad byte; both encoders share AppendUtf8. WideFromUtf8 and
 * Utf8FromWide carry bad bytes through as characters U+DC80 to U+DCFF, so host bytes survive the
 * round trip, while the strict pair reports bad input. Case folding works character by character
 * and ignores the locale.
 */
#include "support/text.h"

namespace support {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool IsScalar(uint32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// c must be a scalar value, which the callers check. U+20AC takes the three-byte branch and
// becomes E2 82 AC.
void AppendUtf8(std::string &out, uint32_t c) {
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

// The scalar value of the UTF-8 sequence at utf8[i], or -1 when the byte there does not start
// a valid one (bad lead or trail byte, truncated, overlong, surrogate, past U+10FFFF).
int64_t DecodeAt(std::string_view utf8, size_t i, size_t *length) {
    unsigned char b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
        *length = 1;
        return b;
    }
    // C0 and C1 could only start overlong forms and F5 upwards only values past U+10FFFF, so they
    // are refused as lead bytes.
    int extra = b >= 0xF0 && b <= 0xF4  ? 3
                : b >= 0xE0 && b < 0xF0 ? 2
                : b >= 0xC2 && b < 0xE0 ? 1
                                        : -1;
    if (extra < 0 || i + extra >= utf8.size())
        return -1;
    uint32_t c = extra == 3 ? b & 0x07 : extra == 2 ? b & 0x0F : b & 0x1F;
    for (int k = 1; k <= extra; ++k) {
        unsigned char t = static_cast<unsigned char>(utf8[i + k]);
        if ((t & 0xC0) != 0x80)
            return -1;
        c = (c << 6) | (t & 0x3F);
    }
    // Smallest value that needs this length: E0 80 80 decodes to 0, below 0x800, and is refused as
    // overlong.
    uint32_t min = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
    if (c < min || !IsScalar(c))
        return -1;
    *length = size_t(extra) + 1;
    return c;
}

// Decodes utf8; each byte that starts no valid sequence becomes invalid(byte).
template <typename Invalid> std::wstring Decode(std::string_view utf8, Invalid invalid) {
    std::wstring out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        size_t length = 0;
        int64_t c = DecodeAt(utf8, i, &length);
        if (c >= 0) {
            out.push_back(static_cast<WCHAR>(c));
            i += length;
        } else {
            out.push_back(invalid(static_cast<unsigned char>(utf8[i])));
            // One byte is skipped, not the sequence, so in E2 82 41 the first two bytes are
            // invalid and the 41 is still read as 'A'.
            ++i;
        }
    }
    return out;
}

} // namespace

std::string Utf8FromWide(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (WCHAR wc : wide) {
        uint32_t c = static_cast<uint32_t>(wc);
        if (c >= 0xDC80 && c <= 0xDCFF) // an escaped host byte
            out.push_back(static_cast<char>(c - 0xDC00));
        else
            AppendUtf8(out, IsScalar(c) ? c : kReplacement);
    }
    return out;
}

std::wstring WideFromUtf8(std::string_view utf8) {
    // Bytes below 0x80 always decode, so b is at least 0x80 and the result stays in the range
    // Utf8FromWide turns back.
    return Decode(utf8, [](unsigned char b) { return static_cast<WCHAR>(0xDC00 + b); });
}

bool StrictUtf8FromWide(std::wstring_view wide, std::string *utf8) {
    utf8->clear();
    utf8->reserve(wide.size());
    for (WCHAR wc : wide) {
        uint32_t c = static_cast<uint32_t>(wc);
        // Escaped bytes are surrogates and fail here too; the output is emptied so no partial text
        // is left.
        if (!IsScalar(c)) {
            utf8->clear();
            return false;
        }
        AppendUtf8(*utf8, c);
    }
    return true;
}

bool StrictWideFromUtf8(std::string_view utf8, std::wstring *wide) {
    bool valid = true;
    *wide = Decode(utf8, [&valid](unsigned char) {
        // Decoding goes on after a bad byte, so wide holds the full text with U+FFFD marks even
        // when false is returned.
        valid = false;
        return static_cast<WCHAR>(kReplacement);
    });
    return valid;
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
        // U+0139 folds to U+013A in the odd ranges; elsewhere the even one is the capital, as in
        // U+0100 to U+0101.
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
    // FoldCase maps one character to one, so unequal lengths can never match.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i]))
            return false;
    return true;
}

} // namespace support
