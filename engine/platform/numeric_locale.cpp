#include "engine/platform/numeric_locale.h"

#include <langinfo.h>

CNumericScope::CNumericScope(bool forThread) {
    if (!forThread) {
        const char* radix = nl_langinfo(RADIXCHAR);
        if (radix && radix[0] == '.' && radix[1] == 0) return;
    }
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
    if (mine_ == locale_t(0)) return;
    uselocale(before_);
    freelocale(mine_);
}
