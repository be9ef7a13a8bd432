// File-name patterns.
#include "core/text.h"

namespace platform {

bool MatchPattern(std::wstring_view pattern, std::wstring_view name) {
    if (pattern == L"*.*")
        pattern = L"*";
    // Iterative wildcard match with one backtrack point for the last '*'.
    size_t p = 0, n = 0, star = std::wstring_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            // Try the star as an empty run first; mark is where the run would end.
            star = p++;
            mark = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == L'?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::wstring_view::npos) {
            // Let the star take one more character: for a*bc on abbc, c fails at index 2, so mark
            // moves from 1 to 2 and bc matches there.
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
