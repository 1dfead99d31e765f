#pragma once
// Features the library build lacks (codecs, the learned tracker, tag markers,
// the assistant and the full application's user interface) keep their names
// here so the engine code that calls them links and behaves predictably:
// each answers "not available" (kNotInThisBuild), null, 0 or nothing.
// Two real colour helpers live among them.

#include "engine/platform/tab.h"
#include "engine/platform/window_types.h"

class RString;
struct ReaderControl;
class ImgBuffer;
class Reader;
class BaseMovieOutput;
class TipFinder;
struct RecT;
struct FVectoR;

// The engine's result for a feature that is not available in this build.
constexpr int kNotInThisBuild = -99;

// Image and movie codecs: no image, no reader, no writer.
ImgBuffer* GetEXRBuffer(const char* path, ReaderControl& rc);
ImgBuffer* GetPngBuffer(const char* path, ReaderControl& rc);
ImgBuffer* GetDNGBuffer(const char* path, ReaderControl& rc);
ImgBuffer* GetJPEGBuffer(const char* path, ReaderControl& rc);
ImgBuffer* GetTIFFBuffer(const char* path, ReaderControl& rc);
BaseMovieOutput* NewEXROutputer();
BaseMovieOutput* NewPNGOutputer();
BaseMovieOutput* NewTIFFOutputer();
BaseMovieOutput* NewJPEGOutputer();
BaseMovieOutput* NewProResOutputer();
Reader* NewAVIReader();
BaseMovieOutput* NewAVIOutputer();
Reader* NewQTReader();
BaseMovieOutput* NewQTOutputer(int kind);
Reader* NewProResReader();
void EXRInitializer();

// Learned tracker start-up hooks.
void NNModelScan();
void NNInteRgnSetup();

struct NNModel;

// Manager of the learned tracker's models; its list is always empty here.
class NNManager {
public:
    NNManager() = default;
    ~NNManager() { Clear(); }
    NNManager(const NNManager&) = delete;
    NNManager& operator=(const NNManager&) = delete;

    void Clear() { models_.Free(); }
    void LoadList(HWND window, int family);
    int Count(int family = -1) const;
    int HumanList(RString& out, int family);                 // kNotInThisBuild
    int GetFromFolderName(const RString& name, int family);  // kNotInThisBuild
    const char* GetFolderName(int index, int family);        // null
    NNModel* GetModel(int index);                            // null outside the list

private:
    Tab<NNModel*> models_;
};

// The one model manager (blip finding, the panel's model list, new shots).
extern NNManager nnmanager;

// One detected fiducial tag: its id, corners and centre in image pixels.
struct AprilDetection {
    int id;
    double corners[4][2];
    double centre[2];
};

// Fiducial-tag detector; detects nothing here.
class AprilDetector {
public:
    explicit AprilDetector(int family);
    // kNotInThisBuild; the list is left as it was.
    int Analyze(ImgBuffer* image, Tab<AprilDetection>& found);
};

// Whether the assistant's window exists, and its rectangle and show state
// while it does.
int IsOndinePresent();
extern RECT ondineRect;
extern int ondineShowState;

// User interface of the full application.
int DrawText(HDC dc, const char* text, int count, RecT* rect, int format);  // 0
HCURSOR CvxCursor(const char* name, int highDpi);                           // null
void SetMyTips(HWND control, const char* tip, const char* longTip);
void SetMyTips(HWND control, TipFinder* finder);
void GossipToListeners(HWND window, unsigned long code, int phase);
void GossipDirect(HWND window, unsigned long code, int phase);
void GossipSelectionNotify(int what);
void GossipSelectionChanged();
void SnoopCommand(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void AdjustNewDialog(HWND dialog, int templateId);
int KeyNameForID(int commandId, int context, RString& name);  // 0, name untouched
int VerifyScripts(int n);                                     // 0
int IgnoreThisScript(const char* path);                       // 1
char* GetClip(char* buffer, int size);                        // null: no clipboard
void SetClip(const char* text);
void CheckFont();
void RunUAC(const char* command);
void Splash();

// A 0x00BBGGRR colour as red, green and blue in 0..1.
void OpenGLConvertColor(int colour, FVectoR& out);
// Exchanges the lowest and the third byte (0x00BBGGRR <-> 0x00RRGGBB).
int SwapRandB(int colour);
