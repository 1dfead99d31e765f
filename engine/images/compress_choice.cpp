#include "engine/images/compress_choice.h"

#include <cstdio>
#include <cstring>

#include "engine/platform/window_dialog.h"

namespace {

constexpr UINT kYesNoCancel = 3;
constexpr int kAnswerCancel = 2;
constexpr int kAnswerYes = 6;
constexpr int kAnswerNo = 7;

}  // namespace

int32_t DecodeCompressChoice(const char* settings, const char* pattern, int32_t remembered) {
    int n;
    if (settings && std::strcmp(settings, "none") == 0) return 0;
    if (settings && std::sscanf(settings, pattern, &n) == 1) return n;
    return remembered;
}

void AskCompressChoice(HWND window, RString& settings, const char* caption, const char* question,
                       const char* prefix, int32_t& compress, int32_t& remembered) {
    if (!window) return;
    RString text(question);
    text += compress ? "(yes)" : "(no)";
    const int answer = MessageBox(window, text, caption, kYesNoCancel);
    if (answer == kAnswerCancel) return;
    if (answer == kAnswerYes) compress = 1;
    if (answer == kAnswerNo) compress = 0;
    settings = prefix;
    settings += int(compress);
    remembered = compress;
}
