/*
 * Gives engine code something to call for image and movie formats, the learned tracker, tag
 * detection and interface hooks, with bodies that ignore their arguments and return a constant or
 * do nothing. Control tips and key names differ: they go to windowHost when one is set and fall
 * back to a quiet answer when it is null. GetModel reads the manager's own list, and the two
 * colour helpers at the end compute their result from the argument alone.
 */
#include "engine/platform/placeholders.h"

#include "engine/platform/transform.h"
#include "engine/platform/window_host.h"

ImgBuffer* GetEXRBuffer(const char*, ReaderControl&) { return nullptr; }
ImgBuffer* GetPngBuffer(const char*, ReaderControl&) { return nullptr; }
ImgBuffer* GetDNGBuffer(const char*, ReaderControl&) { return nullptr; }
ImgBuffer* GetJPEGBuffer(const char*, ReaderControl&) { return nullptr; }
ImgBuffer* GetTIFFBuffer(const char*, ReaderControl&) { return nullptr; }
BaseMovieOutput* NewEXROutputer() { return nullptr; }
BaseMovieOutput* NewPNGOutputer() { return nullptr; }
BaseMovieOutput* NewTIFFOutputer() { return nullptr; }
BaseMovieOutput* NewJPEGOutputer() { return nullptr; }
BaseMovieOutput* NewProResOutputer() { return nullptr; }
Reader* NewAVIReader() { return nullptr; }
BaseMovieOutput* NewAVIOutputer() { return nullptr; }
Reader* NewQTReader() { return nullptr; }
BaseMovieOutput* NewQTOutputer(int) { return nullptr; }
Reader* NewProResReader() { return nullptr; }
void EXRInitializer() {}

void NNModelScan() {}
void NNInteRgnSetup() {}

void NNManager::LoadList(HWND, int) {}
int NNManager::Count(int) const { return 0; }
int NNManager::HumanList(RString&, int) { return kNotInThisBuild; }
int NNManager::GetFromFolderName(const RString&, int) { return kNotInThisBuild; }
const char* NNManager::GetFolderName(int, int) { return nullptr; }
// A negative index, or one equal to or above Count(), gives null before the array is read.
NNModel* NNManager::GetModel(int index) {
    return index >= 0 && index < models_.Count() ? models_[index] : nullptr;
}

AprilDetector::AprilDetector(int) {}
int AprilDetector::Analyze(ImgBuffer*, Tab<AprilDetection>&) { return kNotInThisBuild; }

int IsOndinePresent() { return 0; }
RECT ondineRect{0, 0, 0, 0};
int ondineShowState = 0;

int DrawText(HDC, const char*, int, RecT*, int) { return 0; }
HCURSOR CvxCursor(const char*, int) { return nullptr; }
void SetMyTips(HWND control, const char* tip, const char* longTip) {
    if (windowHost) windowHost->SetMyTips(control, tip, longTip);
}
void SetMyTips(HWND, TipFinder*) {}
void GossipToListeners(HWND, unsigned long, int) {}
void GossipDirect(HWND, unsigned long, int) {}
void GossipSelectionNotify(int) {}
void GossipSelectionChanged() {}
void SnoopCommand(HWND, UINT, WPARAM, LPARAM) {}
void AdjustNewDialog(HWND, int) {}
int KeyNameForID(int commandId, int context, RString& name) {
    return windowHost ? windowHost->KeyNameForID(commandId, context, name) : 0;
}
int VerifyScripts(int) { return 0; }
int IgnoreThisScript(const char*) { return 1; }
char* GetClip(char*, int) { return nullptr; }
void SetClip(const char*) {}
void CheckFont() {}
void RunUAC(const char*) {}
void Splash() {}

void OpenGLConvertColor(int colour, FVectoR& out) {
    constexpr float kByte = 0.003921569f;  // 1 / 255
    // Each channel is masked to eight bits before scaling, so the top byte has no effect. For
    // 0x00FF8040, x is 64/255 (about 0.25), y is 128/255 (about 0.5) and z is about 1.
    out.x = static_cast<float>(colour & 0xFF) * kByte;
    out.y = static_cast<float>((colour >> 8) & 0xFF) * kByte;
    out.z = static_cast<float>((colour >> 16) & 0xFF) * kByte;
}

int SwapRandB(int colour) {
    // Unsigned shifts keep a set top bit from spreading. 0x80112233 becomes 0x80332211: 0x33 and
    // 0x11 trade places while 0x80 and 0x22 stay, and a second call restores the input.
    auto c = static_cast<uint32_t>(colour);
    return static_cast<int>(((c << 16) & 0xFF0000u) | ((c >> 16) & 0xFFu) | (c & 0xFF00FF00u));
}
