/*
 * Parses, evaluates and cleans up after a script while diverting its message boxes, through the
 * global windowHost, and its output, through f->outFile. Both are put back before RunScript
 * returns, so the same interpreter can run further texts and have its variables read with
 * GlobalNumber and GlobalText.
 */
#include "testsupport/script_runner.h"

#include <cmath>
#include <cstdlib>

#include "engine/platform/window_host.h"
#include "engine/script/fizlet.h"
#include "engine/script/parse_driver.h"
#include "engine/script/values.h"

namespace corvex::test {
namespace {

// Collects the run's message boxes while it lasts.
class MessageLog : public WindowHost {
public:
    // previous_ is initialised before the body runs, so it holds the host that the destructor must
    // put back.
    explicit MessageLog(std::vector<std::string>& texts) : texts_(texts), previous_(windowHost) {
        windowHost = this;
    }
    ~MessageLog() override { windowHost = previous_; }
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;
    int MessageBox(HWND, const char* text, const char*, UINT) override {
        texts_.emplace_back(text ? text : "");
        return 0;
    }

private:
    std::vector<std::string>& texts_;
    WindowHost* previous_;
};

}  // namespace

ScriptRun RunScript(Fizlet* f, const std::string& text, FILE* out) {
    ScriptRun run;
    char* captured = nullptr;
    size_t capturedSize = 0;
    FILE* sink = out ? out : open_memstream(&captured, &capturedSize);
    // record lives on this stack frame, so f must have its own file back before the return.
    FzlOutFile record{sink, nullptr};
    FzlOutFile* before = f->outFile;
    f->outFile = &record;
    {
        MessageLog log(run.messages);
        FzlRef* program = ParseScript(f, text.data(), text.size());
        run.parsed = program != nullptr;
        if (program) {
            program->Eval();
            program->Release();
            f->PerformDeletes();
        }
    }
    f->outFile = before;
    run.errorCount = f->errorCount;
    run.flow = f->flow;
    if (!out && sink) {
        // The close comes before the copy because open_memstream brings captured and capturedSize
        // up to date only on a flush or close; the buffer is then the caller's to free.
        std::fclose(sink);
        run.output.assign(captured ? captured : "", capturedSize);
        std::free(captured);
    } else if (out) {
        std::fflush(out);
    }
    return run;
}

ScriptRun RunScript(const std::string& text, FILE* out) {
    Fizlet f(nullptr, 0);
    return RunScript(&f, text, out);
}

double GlobalNumber(Fizlet* f, const char* name) {
    FzlRef* v = f->Find(name)->Eval();
    return v && v->Kind() == kFzlNumber ? v->Dbl() : std::nan("");
}

std::string GlobalText(Fizlet* f, const char* name) {
    FzlRef* v = f->Find(name)->Eval();
    if (!v) return "<none>";
    RString s;
    v->Str(s);
    return static_cast<const char*>(s);
}

}  // namespace corvex::test
