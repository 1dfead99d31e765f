#include "engine/platform/numeric_locale.h"

#include <langinfo.h>

CNumericScope::CNumericScope(bool forThread) {
    if (forThread) {
        // A thread of the engine's own takes the whole C locale: asking for
        // it allocates nothing and reads no environment (a locale of C numbers
        // over the host's other categories reads LOCPATH, which races a
        // setenv on another thread), and the engine's work reads no category
        // but the numbers' and the time's digits.
        const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
        if (c != locale_t(0)) before_ = uselocale(c);
        return;
    }
    const char* radix = nl_langinfo(RADIXCHAR);
    if (radix && radix[0] == '.' && radix[1] == 0) return;
    const locale_t now = uselocale(locale_t(0));
    const locale_t base = duplocale(now);
    if (base == locale_t(0)) return;
    // newlocale takes base over on success and leaves it to us on failure.
    const locale_t c = newlocale(LC_NUMERIC_MASK, "C", base);
    if (c == locale_t(0)) {
        freelocale(base);
        return;
    }
    before_ = uselocale(c);
    mine_ = c;
}

CNumericScope::~CNumericScope() {
    if (before_ != locale_t(0)) uselocale(before_);
    if (mine_ != locale_t(0)) freelocale(mine_);
}
