// The scene functions for files, formats, network, meshes and images, each
// one row of a table: name, argument count, argument kinds and the call.

#include "engine/bindings/scene_file_funcs.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/mesh_bindings.h"
#include "engine/bindings/scene_bindings.h"
#include "engine/bindings/xml_kurve_bindings.h"
#include "engine/images/img_buffer.h"
#include "engine/platform/placeholders.h"
#include "engine/images/movie_output.h"
#include "engine/images/still_images.h"
#include "engine/lens/uv_map_ops.h"
#include "engine/platform/connexus.h"
#include "engine/platform/files.h"
#include "engine/platform/text_codecs.h"
#include "engine/platform/text_utils.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/xmlnode.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/json_codec.h"
#include "engine/script/values.h"
#include "engine/script/yaml_codec.h"
#include "engine/ui/open_file_dialog.h"

namespace {

constexpr int S = kFzlString;
constexpr int N = kFzlNumber;

// A null argument reads as empty text. The index is not tested, so the table row's count must
// cover it; ArgNum has the same rule.
RString Arg(Tab<FzlRef*>& args, int i) {
    RString s;
    if (FzlRef* a = BindingValue(args[i])) a->Str(s);
    return s;
}
double ArgNum(Tab<FzlRef*>& args, int i) {
    FzlRef* a = BindingValue(args[i]);
    return a ? a->Dbl() : 0;
}
// Null turns into an empty text, which is how Env answers for a variable that is not set.
FzlRef* Str(Fizlet& fz, const char* s, int line) { return NewFzlStr(&fz, s ? s : "", line); }
FzlRef* Num(Fizlet& fz, double d, int line) { return NewFzlDbl(&fz, d, line); }
// A malloc'd text as a string value; no value for null.
FzlRef* Owned(Fizlet& fz, char* s, int line) {
    // Keeps failure apart from an empty text: a file that cannot be read gives no value, an empty
    // one gives "".
    if (!s) return nullptr;
    FzlRef* v = Str(fz, s, line);
    // The value must hold its own copy by now, since the buffer is gone after this line.
    std::free(s);
    return v;
}

// ---- Environment, folders and files ----

FzlRef* Env(Fizlet& fz, Tab<FzlRef*>& a, int line) { return Str(fz, std::getenv(Arg(a, 0)), line); }

FzlRef* MakeDirectory(Fizlet& fz, Tab<FzlRef*>& a, int line) {
    // CreateDirectory also fails when the folder already exists, so 0 does not prove that the
    // folder is missing. It makes only the last level of the path.
    return Num(fz, CreateDirectory(Arg(a, 0), nullptr) ? 1 : 0, line);
}

FzlRef* ReadDirectory(Fizlet& fz, Tab<FzlRef*>& a, int line) {
    ListThing* list = NewListThing(&fz, line);
    WIN32_FIND_DATA data;
    HANDLE h = FindFirstFile(Arg(a, 0), &data);
    // No match gives an empty list rather than null, and an invalid handle must not reach
    // FindClose.
    if (h == INVALID_HANDLE_VALUE) return list;
    // FindFirstFile has already filled in the first entry, so the body runs before the first
    // FindNextFile.
    do {
        const char* name = data.cFileName;
        // In a do loop, continue jumps to the condition, so the search still moves on past the two
        // dot entries.
        if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
        FzlHold s(Str(fz, name, line));
        list->Append(nullptr, s.get());
    } while (FindNextFile(h, &data));
    FindClose(h);
    return list;
}

FzlRef* ReadWholeFile(Fizlet& fz, Tab<FzlRef*>& a, int line) {
    return Owned(fz, GetFileString(Arg(a, 0)), line);
}

// The dialog filter for the extensions text: pairs of description and
// pattern, each followed by a zero, ended by an empty pair.
std::string DialogFilter(const char* title, const char* extensions, bool save) {
    // Accepts an extension with or without its dot: "mov" and ".mov" both give "*.mov".
    auto pattern = [](const std::string& e) { return "*" + std::string(e[0] == '.' ? "" : ".") + e; };
    auto pair = [](std::string& out, const std::string& d, const std::string& p) {
        out += d + " Files";
        // The zero is appended as a character; appending the literal "\0" would add nothing, as it
        // reads as an empty string.
        out += '\0';
        out += p;
        out += '\0';
    };
    std::string out;
    // Without a space there is at most one extension. Title "Movie" with "mov" gives "Movie Files"
    // and "*.mov"; an empty text adds no pair, leaving only the closing zeros.
    if (!std::strchr(extensions, ' ')) {
        if (*extensions) pair(out, title, pattern(extensions));
    } else {
        std::string joined;
        const RString all(extensions);
        RString token;
        for (int at = 0; (at = token.Token(all, at)) >= 0;) {
            const std::string e = static_cast<const char*>(token);
            // Saving needs one definite format, so "jpg png" gives two pairs, "*.jpg" and "*.png".
            // Opening joins them as "*.jpg;*.png" in a single pair under the title.
            if (save) {
                pair(out, e, pattern(e));
            } else {
                if (!joined.empty()) joined += ';';
                joined += pattern(e);
            }
        }
        if (!save && !joined.empty()) pair(out, title, joined);
    }
    out += '\0';
    out += '\0';
    return out;
}

FzlRef* FileDialog(Fizlet& fz, Tab<FzlRef*>& a, int line, bool save) {
    const RString title = Arg(a, 0);
    // Goes in as the suggested name and comes back as the chosen one, so it cannot be const.
    RString file = Arg(a, 1);
    // Stays a std::string because the text has zeros inside it; a copy made as a C string would
    // stop at the first one.
    const std::string filter = DialogFilter(title, Arg(a, 2), save);
    const char* chosen =
        MyOpenFile(save ? 1 : 0, file, 1024, filter.data(), title, LiveWindow(), save ? 5 : 4);
    // When nothing is chosen the script gets an empty text, not the name it suggested.
    return Str(fz, chosen ? static_cast<const char*>(file) : "", line);
}
FzlRef* OpenFile(Fizlet& fz, Tab<FzlRef*>& a, int line) { return FileDialog(fz, a, line, false); }
FzlRef* SaveFile(Fizlet& fz, Tab<FzlRef*>& a, int line) { return FileDialog(fz, a, line, true); }

FzlRef* SaveScene(Fizlet& fz, Tab<FzlRef*>& a, int line) {
    return fz.cvx ? Num(fz, fz.cvx->Save(Arg(a, 0)), line) : nullptr;
}

FzlRef* TranslationTemplate(Fizlet& fz, Tab<FzlRef*>&, int line) { return Num(fz, 0, line); }

FzlRef* UpdatePrepSets(Fizlet& fz, Tab<FzlRef*>& a, int line) {
    if (!fz.cvx) return nullptr;
    return Num(fz, fz.cvx->LoadPrepSetsFromFile(-1, ScriptInt(ArgNum(a, 0)), Arg(a, 1)), line);
}

// ---- Data formats ----

FzlRef* ReadJSON(Fizlet& fz, Tab<FzlRef*>& a, int line) { return JSONread(&fz, Arg(a, 0), line); }
FzlRef* DecodeJSON(Fizlet& fz, Tab<FzlRef*>& a, int line) { return JSONdecode(&fz, Arg(a, 0), line); }
FzlRef* WriteJSON(Fizlet& fz, Tab<FzlRef*>& a, int line) {
    // Scripts give the file name first and the value second, the codec takes them the other way
    // round. WriteYAML swaps them too.
    return Num(fz, JSONwrite(BindingValue(a[1]), Arg(a, 0), line), line);
}
FzlRef* EncodeJSON(Fizlet& fz, Tab<FzlRef*>& a, int line) {
    RString text;
    JSONencode(BindingValue(a[0]), line, text);
    return Str(fz, text, line);
}
FzlRef* ReadYAML(Fizlet& fz, Tab<FzlRef*>& a, int line) { return YAMLread(&fz, Arg(a, 0), line); }
FzlRef* DecodeYAML(Fizlet& fz, Tab<FzlRef*>& a, int line) { return YAMLdecode(&fz, Arg(a, 0), line); }
FzlRef* WriteYAML(Fizlet& fz, Tab<FzlRef*>& a, int line) {
    return Num(fz, YAMLwrite(BindingValue(a[1]), Arg(a, 0), line), line);
}
FzlRef* EncodeYAML(Fizlet& fz, Tab<FzlRef*>& a, int line) {
    RString text;
    YAMLencode(BindingValue(a[0]), line, text);
    return Str(fz, text, line);
}

FzlRef* ReadXMLFile(Fizlet& fz, Tab<FzlRef*>& a, int line) {
    // The function holds its own reference to the node throughout. The binding has to be made
    // before the Release below, which after a failed read leaves nothing holding the node.
    XMLNode* node = new XMLNode;
    const bool ok = node->ReadFile(Arg(a, 0));
    FzlRef* b = ok ? new CvxXMLNodeThing(&fz, line, node) : nullptr;
    node->Release();
    return b;
}
FzlRef* EmptyXMLNode(Fizlet& fz, Tab<FzlRef*>&, int line) {
    XMLNode* node = new XMLNode;
    FzlRef* b = new CvxXMLNodeThing(&fz, line, node);
    node->Release();
    return b;
}

// ---- Network ----

FzlRef* HTTPGet(Fizlet& fz, Tab<FzlRef*>& a, int line) {
    Connexus client;
    // The script's second argument is the client's first and the other way round. The returned
    // text is freed by Owned, and a null one gives the script no value.
    return Owned(fz, client.HTTP_GET_DATA(Arg(a, 1), Arg(a, 0), nullptr), line);
}
FzlRef* HTTPPost(Fizlet& fz, Tab<FzlRef*>& a, int line) {
    Connexus client;
    // Here the script's second and third arguments go first and its first goes last.
    return Owned(fz, client.HTTP_POST(Arg(a, 1), Arg(a, 2), Arg(a, 0), nullptr), line);
}
FzlRef* HTTPEncode(Fizlet& fz, Tab<FzlRef*>& a, int line) {
    RString out;
    URLEncode(Arg(a, 0), out);
    return Str(fz, out, line);
}
FzlRef* OpenInBrowser(Fizlet&, Tab<FzlRef*>&, int) { return nullptr; }

// ---- Meshes ----

// Each reader's result is a binding of the mesh it made, or no value when it
// fails (0, or "not available" for a format this build lacks).
template <int (CvxI::*Reader)(const char*, Mint*)>
FzlRef* ReadMeshWith(Fizlet& fz, Tab<FzlRef*>& a, int line) {
    // The reader is a template argument, so each instance is a plain function that fits the
    // table's call field, with no wrapper to write for each format.
    if (!fz.cvx) return nullptr;
    // Starts at -1 so that a reader which reports success without setting a mesh is still caught
    // below.
    Mint m = -1;
    const int r = (fz.cvx->*Reader)(Arg(a, 0), &m);
    if (r == 0 || r == kNotInThisBuild || m < 0) return nullptr;
    return MakeMeshBinding(&fz, m, line);
}

template <int (CvxI::*Exchange)(const char*)>
FzlRef* SceneExchange(Fizlet& fz, Tab<FzlRef*>& a, int line) {
    // A bare call answers 0 without running the importer or exporter, and does so even when there
    // is no engine instance.
    if (a.Count() == 0) return Num(fz, 0, line);
    if (!fz.cvx) return nullptr;
    // This build's importers and exporters take no options text.
    return Num(fz, (fz.cvx->*Exchange)(Arg(a, 0)), line);
}

// ---- Images and writers ----

// LATER: "ReadImage" and "NewImage" hand out image bindings, which come with
// the image binding; until then they are no scene functions (the default
// member-call error).

FzlRef* InvertMap(Fizlet& fz, Tab<FzlRef*>& a, int line) {
    ReaderControl control;
    control.alphaWanted = 1;
    // A UV map's pixels are positions, so they are asked for in float; eight bits would leave only
    // 256 steps along each axis.
    control.depthCode = kDepthFloat;
    // The reader's buffer comes holding the caller's reference; the inverted
    // map comes holding none.
    ImgBuffer* in = GetStillImage(Arg(a, 0), control);
    if (!in) return Num(fz, 0, line);
    // Stays 0 unless the inversion, the writer, its opening, the image and the closing all
    // succeed.
    int result = 0;
    ImgBuffer* inverted = InvertUVMap(in, ScriptInt(ArgNum(a, 1)), ScriptInt(ArgNum(a, 2)));
    if (inverted) {
        // Takes the reference this function needs while the writer uses the image; the OptRelease
        // at the end of the block pairs with it.
        inverted->OptAddRef();
        const RString outFile = Arg(a, 4);
        RString ext;
        ext.ExtensionOf(outFile, 0);
        // The output file's extension picks the writer. One that has no writer leaves the result
        // at 0.
        if (BaseMovieOutput* writer = NewOutputer(ext)) {
            OutputMovieSpec spec;
            spec.fileName = outFile;
            spec.scene = fz.cvx;
            // The size comes from the inverted map itself, so the writer is told what it will
            // really receive.
            spec.imageWidth = inverted->Wid();
            spec.imageHeight = inverted->Hei();
            spec.pixelAspect = ArgNum(a, 3);
            spec.rate = 0;
            spec.shot = -1;
            spec.includeAlpha = inverted->HasAlpha() ? 1 : 0;
            spec.compression = "none";
            spec.extraText = "";
            if (writer->Open(&spec)) {
                const RString name = outFile;
                result = writer->ImageOut(name, inverted) ? 1 : 0;
                // A failed close cancels an image that was accepted, since the file may not be
                // complete.
                if (!writer->Close()) result = 0;
            }
            delete writer;
        }
        inverted->OptRelease();
    }
    // Reached on every path after a successful read, whether or not the inversion worked.
    in->OptRelease();
    return Num(fz, result, line);
}

FzlRef* SetCompression(Fizlet& fz, Tab<FzlRef*>& a, int line) {
    RString ext = Arg(a, 0);
    std::string lower = static_cast<const char*>(ext);
    // Lower case lets "MOV" and "mov" find the same writer. The cast matters because tolower is
    // undefined for negative character values.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    RString settings = Arg(a, 1);
    if (BaseMovieOutput* writer = NewOutputer(lower.c_str())) {
        // The writer edits settings in place. With no writer for the extension, the script gets
        // back the text it passed in.
        writer->Settings(LiveWindow(), settings);
        delete writer;
    }
    return Str(fz, settings, line);
}

// Several functions have two names, such as ReadJSON and JSONread, with one row each and the same
// call. The JSON and YAML writers check only the file name's kind, so any value can be written.
// The exchange functions list counts 0, 1 and 2, so three arguments match no row.
const SceneFunction kFileFunctions[] = {
    {"Env", 1, false, {S, 0, 0, 0}, Env},
    {"CreateDirectory", 1, false, {S, 0, 0, 0}, MakeDirectory},
    {"ReadDirectory", 1, false, {S, 0, 0, 0}, ReadDirectory},
    {"ReadFile", 1, false, {S, 0, 0, 0}, ReadWholeFile},
    {"OpenFile", 3, false, {S, S, S, 0}, OpenFile},
    {"SaveFile", 3, false, {S, S, S, 0}, SaveFile},
    {"Save", 1, false, {S, 0, 0, 0}, SaveScene},
    {"WriteTranslationTemplate", 1, false, {S, 0, 0, 0}, TranslationTemplate},
    {"UpdatePrepSetsFromFile", 2, false, {N, S, 0, 0}, UpdatePrepSets},
    {"ReadJSON", 1, false, {S, 0, 0, 0}, ReadJSON},
    {"JSONread", 1, false, {S, 0, 0, 0}, ReadJSON},
    {"JSONdecode", 1, false, {S, 0, 0, 0}, DecodeJSON},
    {"WriteJSON", 2, false, {S, 0, 0, 0}, WriteJSON},
    {"JSONwrite", 2, false, {S, 0, 0, 0}, WriteJSON},
    {"JSONencode", 1, false, {0, 0, 0, 0}, EncodeJSON},
    {"ReadYAML", 1, false, {S, 0, 0, 0}, ReadYAML},
    {"YAMLread", 1, false, {S, 0, 0, 0}, ReadYAML},
    {"YAMLdecode", 1, false, {S, 0, 0, 0}, DecodeYAML},
    {"WriteYAML", 2, false, {S, 0, 0, 0}, WriteYAML},
    {"YAMLwrite", 2, false, {S, 0, 0, 0}, WriteYAML},
    {"YAMLencode", 1, false, {0, 0, 0, 0}, EncodeYAML},
    {"ReadXMLFile", 1, false, {0, 0, 0, 0}, ReadXMLFile},
    {"EmptyXMLNode", 0, false, {0, 0, 0, 0}, EmptyXMLNode},
    {"HTTP_Get", 2, false, {S, S, 0, 0}, HTTPGet},
    {"HTTP_Post", 3, false, {S, S, S, 0}, HTTPPost},
    {"HTTP_Encode", 1, false, {S, 0, 0, 0}, HTTPEncode},
    {"OpenInBrowser", 1, false, {S, 0, 0, 0}, OpenInBrowser},
    {"ReadMesh", 1, false, {S, 0, 0, 0}, ReadMeshWith<&CvxI::ReadMesh>},
    {"ReadOBJ", 1, false, {S, 0, 0, 0}, ReadMeshWith<&CvxI::ReadOBJ>},
    {"ReadVUD", 1, false, {S, 0, 0, 0}, ReadMeshWith<&CvxI::ReadKBM>},
    {"ReadLidar", 1, false, {S, 0, 0, 0}, ReadMeshWith<&CvxI::ReadLidar>},
    {"ImportFBX", 0, false, {0, 0, 0, 0}, SceneExchange<&CvxI::FBXImport>},
    {"ImportFBX", 1, false, {0, 0, 0, 0}, SceneExchange<&CvxI::FBXImport>},
    {"ImportFBX", 2, false, {0, 0, 0, 0}, SceneExchange<&CvxI::FBXImport>},
    {"ExportFBX", 0, false, {0, 0, 0, 0}, SceneExchange<&CvxI::FBXExport>},
    {"ExportFBX", 1, false, {0, 0, 0, 0}, SceneExchange<&CvxI::FBXExport>},
    {"ExportFBX", 2, false, {0, 0, 0, 0}, SceneExchange<&CvxI::FBXExport>},
    {"ExportABC", 0, false, {0, 0, 0, 0}, SceneExchange<&CvxI::ABCExport>},
    {"ExportABC", 1, false, {0, 0, 0, 0}, SceneExchange<&CvxI::ABCExport>},
    {"ExportABC", 2, false, {0, 0, 0, 0}, SceneExchange<&CvxI::ABCExport>},
    {"InvertUVMap", 5, false, {S, N, N, N}, InvertMap},
    {"SetCompression", 2, false, {S, S, 0, 0}, SetCompression},
};

}  // namespace

// A matched function may itself answer null, so handled, not the returned value, tells the caller
// whether the name and arguments were recognised.
FzlRef* SceneFileFunction(Fizlet& fz, const char* name, Tab<FzlRef*>& args, int line, bool& handled) {
    handled = false;
    for (const SceneFunction& e : kFileFunctions) {
        if (!SceneFunctionMatches(e, name, args)) continue;
        // Kinds past the fourth argument are checked here.
        if (e.call == InvertMap) {
            FzlRef* last = BindingValue(args[4]);
            // Moves on to later rows instead of failing, so a wrong fifth argument ends as a call
            // that no row matched.
            if (!last || last->Kind() != kFzlString) continue;
        }
        handled = true;
        return e.call(fz, args, line);
    }
    return nullptr;
}
