// The scene functions for files, formats, network and meshes, run through
// scripts on a real scene.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/bindings/scene_bindings.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/pixel_types.h"
#include "engine/images/still_images.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"
#include "testsupport/script_runner.h"
#include "testsupport/test_windows.h"
#include "testsupport/testsupport.h"

namespace corvex::test {
namespace {

// Runs the scene's file, dialog, codec, network and mesh functions against a fresh scene and
// checks the values they leave behind. Apart from the dialog test, which calls the binding
// directly, the tests build script text with Quote, execute it with Run, and read the script's
// variables back through Var, Text, Num and Texts. Run clears the error count first, so several
// runs can share the one interpreter that SetUp builds on the scene. TearDown deletes the
// interpreter before the scene and, in between, checks that no script object outlived it. The
// tests' files go into dir, which SetUp creates anew.
class FileFuncsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPrefs(0);
        app = new CvxI(1);
        app->NewScene();
        // Taken after the scene exists but before the interpreter does, so whatever the Fizlet and
        // its wrappers create must be gone again once the Fizlet is deleted.
        liveBefore = FzlRef_count;
        fz = new Fizlet(app, 0);
        fz->InstallWrappers(0);
        // The user folder holds the engine's own files; the tests' files go below it.
        dir = UserFolder() + "/files";
        // mkdir also fails when the folder already exists, so each test needs a user folder
        // without an earlier "files" in it. A failure here skips the test body, though TearDown
        // still runs.
        ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    }
    void TearDown() override {
        // The interpreter was built on app and has to go first. The count is compared right after
        // that, before deleting the scene can affect it.
        delete fz;
        EXPECT_EQ(FzlRef_count, liveBefore) << "script objects left alive";
        delete app;
    }
    // The run's own errors: the interpreter keeps counting across runs, and
    // a run after an error would stop at its first statement.
    ScriptRun Run(const std::string& text) {
        fz->errorCount = 0;
        ScriptRun r = RunScript(fz, text);
        // Only a text that fails to parse is a failure here. Runtime errors are left in the
        // returned errorCount and messages, because some tests expect them.
        EXPECT_TRUE(r.parsed) << text;
        return r;
    }
    // Null is a valid outcome: the tests use it to recognise calls that gave no value. Callers do
    // not release the result.
    FzlRef* Var(const char* name) { return fz->Find(name)->Eval(); }
    // The "(none)" marker keeps a missing value apart from an empty string, which is a real answer
    // for an unset environment variable.
    std::string Text(const char* name) {
        FzlRef* v = Var(name);
        if (!v) return "(none)";
        RString s;
        v->Str(s);
        return static_cast<const char*>(s);
    }
    // No test expects -12345, so a variable without a value fails its comparison instead of
    // passing as 0.
    double Num(const char* name) {
        FzlRef* v = Var(name);
        return v ? v->Dbl() : -12345;
    }
    // A null value and an empty list both come back as an empty vector, so a test that must tell
    // them apart also checks the class name.
    std::vector<std::string> Texts(const char* name) {
        std::vector<std::string> out;
        FzlRef* v = Var(name);
        for (int i = 0; v && i < v->Count(); ++i) {
            RString s;
            v->children[i]->Str(s);
            out.emplace_back(static_cast<const char*>(s));
        }
        return out;
    }
    // Adds the quotes but escapes nothing, so the text must not contain quotes or backslashes of
    // its own.
    static std::string Quote(const std::string& s) { return "\"" + s + "\""; }

    // A member rather than a local of SetUp, so it exists before app is built and is still there
    // when TearDown deletes app.
    TestWindows windows;
    CvxI* app = nullptr;
    Fizlet* fz = nullptr;
    int liveBefore = 0;
    std::string dir;
};

TEST_F(FileFuncsTest, EnvironmentFoldersAndFiles) {
    // Both variables are forced into a known state, so the environment the test is started from
    // cannot decide the result.
    setenv("CORVEX_FILE_FUNCS_SET", "value 1", 1);
    unsetenv("CORVEX_FILE_FUNCS_UNSET");
    WriteFile(dir + "/x.txt", "hello\nworld");
    WriteFile(dir + "/y.obj", "v 0 0 0");
    // The statement order matters: "sub" is created before the folder is listed, so it shows up in
    // d, and the second request for the same folder meets one that already exists.
    const ScriptRun r =
        Run("a = Scene.Env(\"CORVEX_FILE_FUNCS_SET\")\n"
            "b = Scene.Env(\"CORVEX_FILE_FUNCS_UNSET\")\n"
            "c = Scene.CreateDirectory(" +
            Quote(dir + "/sub") +
            ")\n"
            "c2 = Scene.CreateDirectory(" +
            Quote(dir + "/sub") +
            ")\n"
            "d = Scene.ReadDirectory(" +
            Quote(dir + "/*") +
            ")\n"
            "dots = Scene.ReadDirectory(" +
            Quote(dir + "/.*") +
            ")\n"
            "txt = Scene.ReadDirectory(" +
            Quote(dir + "/*.txt") +
            ")\n"
            "none = Scene.ReadDirectory(" +
            Quote(dir + "/nowhere/*") +
            ")\n"
            "e = Scene.ReadFile(" +
            Quote(dir + "/x.txt") +
            ")\n"
            "f = Scene.ReadFile(" +
            Quote(dir + "/missing.txt") +
            ")\n"
            "w = Scene.WriteTranslationTemplate(" +
            Quote(dir + "/t.txt") + ")\n");
    EXPECT_EQ(r.errorCount, 0) << (r.messages.empty() ? "" : r.messages[0]);
    EXPECT_EQ(Text("a"), "value 1");
    EXPECT_EQ(Text("b"), "");
    EXPECT_EQ(Num("c"), 1);
    // Asking for a folder that is already there answers 0 and is not a script error, as the zero
    // error count above shows.
    EXPECT_EQ(Num("c2"), 0);
    std::vector<std::string> listed = Texts("d");
    // Sorted first, so the test does not depend on the order in which the folder is read.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"sub", "x.txt", "y.obj"}));
    EXPECT_EQ(Texts("dots"), std::vector<std::string>{}) << "only . and .. match, and neither is listed";
    EXPECT_STREQ(Var("dots")->ClassName(), "List");
    EXPECT_EQ(Texts("txt"), std::vector<std::string>{"x.txt"});
    // A folder that does not exist still yields a list and not null, so scripts can loop over the
    // result without a check.
    EXPECT_STREQ(Var("none")->ClassName(), "List");
    EXPECT_EQ(Text("e"), "hello\nworld");
    // Unlike a missing folder, a missing file reads as null, again without an error.
    EXPECT_EQ(Var("f"), nullptr);
    EXPECT_EQ(Num("w"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir + "/t.txt"));
}

TEST_F(FileFuncsTest, FileDialogsAskWithTheirFilters) {
    // One answer for each of the five calls below, in call order. The empty one at the end plays
    // the cancelled dialog.
    windows.chosenFiles = {"/data/pick.txt", "/data/b.txt", "/out/mesh.fbx", "/data/m.obj", ""};
    // Called directly: a script run puts its own message log in front of the
    // window layer, which answers no file dialogs.
    FzlRef* scene = fz->Find("Scene")->Eval();
    auto call = [&](const char* fn, const char* title, const char* file, const char* exts) {
        Tab<FzlRef*> args;
        // The reference added to each argument keeps it alive through the call and is paired with
        // the Release after it.
        for (const char* s : {title, file, exts}) args.Append(NewFzlStr(fz, s, 0)->AddRef());
        // The hold keeps the result alive until its text has been copied into the returned string.
        FzlHold r(scene->FunEval(fn, args, 4));
        for (FzlRef* a : args) a->Release();
        RString s;
        if (r) r->Str(s);
        return std::string(static_cast<const char*>(s));
    };
    EXPECT_EQ(call("OpenFile", "Notes", "start.txt", "txt"), "/data/pick.txt");
    EXPECT_EQ(call("OpenFile", "Notes", "", ".txt"), "/data/b.txt");
    EXPECT_EQ(call("SaveFile", "Export", "mesh", "obj fbx"), "/out/mesh.fbx");
    EXPECT_EQ(call("OpenFile", "Mesh", "", "obj fbx"), "/data/m.obj");
    EXPECT_EQ(call("OpenFile", "Anything", "", ""), "") << "a cancelled dialog gives the empty string";
    EXPECT_EQ(fz->errorCount, 0);
    ASSERT_EQ(windows.fileRequests.size(), 5u);
    using namespace std::string_literals;
    // Each row is a label and a pattern, both ended by a zero byte, with one more zero closing the
    // list. The s suffix is needed because a plain C string would stop at the first zero. "txt"
    // and ".txt" give the same row. For "obj fbx", opening joins both patterns in one row, while
    // saving gives each extension its own.
    const std::string filters[] = {
        "Notes Files\0*.txt\0\0"s,
        "Notes Files\0*.txt\0\0"s,
        "obj Files\0*.obj\0fbx Files\0*.fbx\0\0"s,
        "Mesh Files\0*.obj;*.fbx\0\0"s,
        "\0"s,
    };
    const bool saves[] = {false, false, true, false, false};
    const char* titles[] = {"Notes", "Notes", "Export", "Mesh", "Anything"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Hex(windows.fileRequests[i].filter), Hex(filters[i])) << i;
        EXPECT_EQ(windows.fileRequests[i].save, saves[i]) << i;
        EXPECT_EQ(windows.fileRequests[i].title, titles[i]) << i;
    }
    // Looks for the name anywhere in the request, so a folder in front of it is allowed.
    EXPECT_NE(windows.fileRequests[0].file.find("start.txt"), std::string::npos);
}

TEST_F(FileFuncsTest, CodecFunctions) {
    const std::string json = dir + "/v.json", yaml = dir + "/v.yaml";
    // The same value v goes through text and through files, so the encoder, the writer and both
    // names of the JSON reader can be compared with one another.
    const ScriptRun r =
        Run("v = [\"a\": 1, \"b\": [1, \"x\"]]\n"
            "j = Scene.JSONencode(v)\n"
            "jd = Scene.JSONdecode(\"[1,2,]\")\n"
            "jw = Scene.WriteJSON(" +
            Quote(json) +
            ", v)\n"
            "jr = Scene.ReadJSON(" +
            Quote(json) +
            ")\n"
            "jr2 = Scene.JSONread(" +
            Quote(json) +
            ")\n"
            "y = Scene.YAMLencode(v)\n"
            "yw = Scene.YAMLwrite(" +
            Quote(yaml) +
            ", v)\n"
            "yr = Scene.ReadYAML(" +
            Quote(yaml) +
            ")\n"
            "yd = Scene.YAMLdecode(\"a: 1\\n\")\n"
            "x = Scene.EmptyXMLNode()\n"
            "missing = Scene.ReadXMLFile(" +
            Quote(dir + "/none.xml") + ")\n");
    EXPECT_EQ(r.errorCount, 0) << (r.messages.empty() ? "" : r.messages[0]);
    EXPECT_EQ(Text("j"), "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    \"x\"\n  ]\n}");
    // The comma after the last element is tolerated and adds no third element.
    EXPECT_EQ(Var("jd")->Count(), 2);
    EXPECT_EQ(Num("jw"), 1);
    // The writer puts exactly the encoder's text into the file, with no extra newline at the end.
    EXPECT_EQ(ReadFile(json), Text("j"));
    FzlRef* jr = Var("jr");
    ASSERT_NE(jr, nullptr);
    // Key counts from 0, so this is the second entry: names and order survive the round trip. The
    // assertion above must come first, as the cast pointer is dereferenced.
    EXPECT_EQ(static_cast<ListThing*>(jr)->Key(1), std::string("b"));
    EXPECT_EQ(Var("jr2")->Count(), 2);
    EXPECT_EQ(Text("y"), "a: 1\nb: \n  - 1\n  - x\n");
    EXPECT_EQ(Num("yw"), 1);
    EXPECT_EQ(Var("yr")->Count(), 1);
    EXPECT_EQ(Var("yd")->Count(), 1);
    EXPECT_STREQ(Var("x")->ClassName(), "CvxXMLNode");
    EXPECT_EQ(Var("missing"), nullptr);
    // A value JSON cannot hold is the one error.
    const ScriptRun bad = Run("s = Scene.JSONencode(Scene)\n");
    EXPECT_EQ(bad.errorCount, 1);
    // Despite the error the call still returns text, with "null" in place of the value.
    EXPECT_EQ(Text("s"), "null");
}

TEST_F(FileFuncsTest, CallsThatMatchNoRowEndInTheDefaultError) {
    // Each call misses on the type or the number of its arguments. Env(5) passes a number for a
    // name, the first InvertUVMap is one argument short, and the second has all five but a number
    // where the output file name belongs.
    const char* const calls[] = {
        "Scene.Env(5)",
        "Scene.Env()",
        "Scene.ReadDirectory(\"a\", \"b\")",
        "Scene.InvertUVMap(\"in.tif\", 8, 8, 1)",
        "Scene.InvertUVMap(\"in.tif\", 8, 8, 1, 5)",
        "Scene.ImportFBX(1, 2, 3)",
        "Scene.UpdatePrepSetsFromFile(\"x\", \"y\")",
        "Scene.ReadImage(5)",
    };
    for (const char* call : calls) {
        const ScriptRun r = Run(std::string("r = ") + call + "\n");
        // Fatal on purpose, because the next check reads messages[0].
        ASSERT_EQ(r.messages.size(), 1u) << call;
        EXPECT_NE(r.messages[0].find("Call, but not a function, or no member functions"), std::string::npos)
            << call;
    }
}

TEST_F(FileFuncsTest, StubsAndWriters) {
    // All of these calls are accepted as written, so whatever they could not do has to show in the
    // return value and not as a script error.
    const ScriptRun r =
        Run("a = Scene.ImportFBX()\n"
            "b = Scene.ImportFBX(\"in.fbx\")\n"
            "c = Scene.ExportFBX(\"out.fbx\", \"opts\")\n"
            "d = Scene.ExportABC(7)\n"
            "e = Scene.SetCompression(\"xyz\", \"keep me\")\n"
            "f = Scene.InvertUVMap(" +
            Quote(dir + "/none.exr") + ", 8, 8, 1, " + Quote(dir + "/out.exr") +
            ")\n"
            "g = Scene.HTTP_Encode(\"a b&c-d.e_f/\")\n"
            "h = Scene.OpenInBrowser(\"http://localhost/\")\n"
            "p = Scene.UpdatePrepSetsFromFile(1, " +
            Quote(dir + "/none.prep") + ")\n");
    EXPECT_EQ(r.errorCount, 0) << (r.messages.empty() ? "" : r.messages[0]);
    EXPECT_EQ(Num("a"), 0);
    // -99 is the answer once an argument is given, while ImportFBX without one answers 0.
    EXPECT_EQ(Num("b"), -99);
    EXPECT_EQ(Num("c"), -99);
    EXPECT_EQ(Num("d"), -99);
    EXPECT_EQ(Text("e"), "keep me");
    // A missing input map gives 0, while a missing prep file further down gives -1, so the two
    // failures cannot be tested for in the same way.
    EXPECT_EQ(Num("f"), 0);
    // The space becomes a plus sign, "&" becomes %26 and "/" becomes %2F, while "-", "." and "_"
    // pass through unchanged.
    EXPECT_EQ(Text("g"), "a+b%26c-d.e_f%2F");
    EXPECT_EQ(Var("h"), nullptr);
    EXPECT_EQ(Num("p"), -1);
}

TEST_F(FileFuncsTest, InvertUVMapWritesTheInvertedMap) {
    // An identity map (each pixel holds its own centre, v from the bottom),
    // written at 16 bits: its inversion is the identity at the new size.
    const int w = 24, h = 16, nw = 37, nh = 11;
    ImgBuffer* id = MakeGenericFloatImgBuffer(w, h, 1.0f, nullptr, 1);
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            // Row 0 is the top of the image while v counts from the bottom, hence the 1 minus. For
            // i = 0 and j = 0 this gives u = 0.5 / 24 = 0.0208 and v = 1 - 0.5 / 16 = 0.96875.
            FPixel p{float((i + 0.5) / w), float(1 - (j + 0.5) / h), 0};
            id->SetPix(i, j, 1, &p);
        }
    const std::string in = dir + "/id.dpx", out = dir + "/inv.dpx";
    ASSERT_EQ(WriteStillImage(in.c_str(), id, "none", 1.0), 1);
    delete id;
    // All four sizes differ, so swapping width and height, or input and output size, would show in
    // the checks below.
    const ScriptRun r = Run("k = Scene.InvertUVMap(" + Quote(in) + ", " + std::to_string(nw) + ", " +
                            std::to_string(nh) + ", 1, " + Quote(out) + ")\n" + "none = Scene.InvertUVMap(" +
                            Quote(in) + ", 8, 8, 1, " + Quote(dir + "/inv.xyz") + ")\n");
    EXPECT_EQ(r.errorCount, 0) << (r.messages.empty() ? "" : r.messages[0]);
    EXPECT_EQ(Num("k"), 1);
    EXPECT_EQ(Num("none"), 0) << "no writer for the extension";
    ReaderControl control;
    // Asks for float pixels, so the values read back are fractions that compare directly with u
    // and v.
    control.depthCode = kDepthFloat;
    ImgBuffer* inv = GetStillImage(out.c_str(), control);
    ASSERT_NE(inv, nullptr);
    ASSERT_EQ(inv->Wid(), nw);
    ASSERT_EQ(inv->Hei(), nh);
    double worst = 0;
    for (int j = 0; j < nh; j++)
        for (int i = 0; i < nw; i++) {
            const double u = (i + 0.5) / nw, v = (j + 0.5) / nh;
            // Targets beyond the map's outer pixel centres are out of its reach.
            if (u < 0.5 / w || u > 1 - 0.5 / w || v < 0.5 / h || v > 1 - 0.5 / h) continue;
            FPixel p;
            inv->GetPix(i, j, 1, &p);
            // Multiplying by the new size turns the error into output pixels. Here v is measured
            // from the top, so the green value is flipped before it is compared.
            worst = std::max(worst, std::fabs(p.r - u) * nw);
            worst = std::max(worst, std::fabs((1 - p.g) - v) * nh);
        }
    // An image obtained from GetStillImage is given back through OptRelease, unlike the buffer
    // made above, which is deleted.
    inv->OptRelease();
    // One 16-bit step is 1 / 65535 of the width, about 0.00056 pixels at 37 columns, so the limit
    // leaves room for roughly three and a half steps of rounding.
    EXPECT_LT(worst, 2e-3) << "pixels";
}

TEST_F(FileFuncsTest, SceneSaveWritesAFileThatOpens) {
    const std::string path = dir + "/saved.cvx";
    const ScriptRun r = Run("s = Scene.Save(" + Quote(path) + ")\n");
    EXPECT_EQ(r.errorCount, 0);
    EXPECT_EQ(Num("s"), 1);
    // The return value alone is not enough; the file has to be on disk too.
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(FileFuncsTest, ReadMeshGivesTheMeshTheOBJReaderGives) {
    const std::string obj = dir + "/tri.obj";
    WriteFile(obj, "v 0 0 0\nv 1 0 0\nv 0 2 0\nv 1 2 3\nf 1 2 3\nf 2 4 3\n");
    // A second, independent scene reads the same file directly through the engine, so the expected
    // mesh does not have to be spelled out by hand.
    CvxI peer(1);
    peer.NewScene();
    const int before = peer.NMesh();
    Mint pm = -1;
    ASSERT_EQ(peer.ReadOBJ(obj.c_str(), &pm), 1);
    ASSERT_EQ(peer.NMesh(), before + 1);
    // The count has just been seen to grow by one, so the last index is taken as the new mesh.
    pm = peer.NMesh() - 1;
    const int mine = app->NMesh();
    const ScriptRun r = Run("m = Scene.ReadMesh(" + Quote(obj) + ")\n" + "n = Scene.ReadOBJ(" +
                            Quote(dir + "/none.obj") + ")\n");
    EXPECT_EQ(r.errorCount, 0);
    ASSERT_EQ(app->NMesh(), mine + 1);
    const Mint m = app->NMesh() - 1;
    // Fatal, because the loop below uses the peer's vertex count to index into this mesh.
    ASSERT_EQ(app->NMeshVertex(m), peer.NMeshVertex(pm));
    EXPECT_EQ(app->NMeshFace(m), peer.NMeshFace(pm));
    for (int i = 0; i < peer.NMeshVertex(pm); ++i) {
        Vector a, b;
        app->GetMeshVertex(m, i, a);
        peer.GetMeshVertex(pm, i, b);
        // Exact equality is intended: both scenes read the same text, so there is no rounding to
        // allow for.
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
        EXPECT_EQ(a.z, b.z);
    }
    EXPECT_EQ(Var("n"), nullptr);
    // The result is the new mesh's binding.
    FzlRef* got = Var("m");
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got->ClassName(), "CvxMesh");
    EXPECT_EQ(static_cast<CvxBindingThing*>(got)->idx[0], m);
}

// A loopback server: /hello answers hello, /short announces more than it
// sends, anything else echoes the request line, the content type and body.
const char kServer[] = R"PY(
import http.server, socketserver, os, threading
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    def log_message(self, *a): pass
    def answer(self, body, length=None):
        self.send_response_only(200)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)
    def handle_any(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        if self.path == "/hello": self.answer(b"hello")
        elif self.path == "/short": self.answer(b"hel", 10)
        else: self.answer(("%s %s|%s|" % (self.command, self.path, self.headers.get("Content-Type"))).encode() + body)
    do_GET = do_POST = handle_any
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
s = S(("127.0.0.1", 0), H)
print(s.server_address[1], os.getpid(), flush=True)
threading.Timer(60, lambda: os._exit(0)).start()
s.serve_forever()
)PY";

TEST_F(FileFuncsTest, HTTPRequestsGoThroughTheEngineClient) {
    WriteFile(dir + "/server.py", kServer);
    // With exec, the shell that popen starts is replaced by Python, so pclose waits for the server
    // process itself.
    FILE* pipe = popen(("exec /usr/bin/python3 " + dir + "/server.py").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    int port = 0, pid = 0;
    // Blocks until the server has printed its port and process id. It prints them after binding
    // its socket, so no request can go out too early, and asking for port 0 lets the system pick a
    // free one.
    ASSERT_EQ(std::fscanf(pipe, "%d %d", &port, &pid), 2);
    const std::string host = Quote("127.0.0.1:" + std::to_string(port));
    // The paths are given without a leading slash. The last request goes to port 1 on the loopback
    // address, where no server is expected to answer.
    const ScriptRun r = Run("a = Scene.HTTP_Get(" + host +
                            ", \"hello\")\n"
                            "b = Scene.HTTP_Get(" +
                            host +
                            ", \"short\")\n"
                            "c = Scene.HTTP_Post(" +
                            host +
                            ", \"form\", \"k=v&w=1\")\n"
                            "d = Scene.HTTP_Get(\"127.0.0.1:1\", \"hello\")\n");
    // The kill has to come before pclose, which waits for the process to end; the server would
    // otherwise run until its own 60 second timer. Both come before the checks, so a failed check
    // cannot leave it running.
    kill(pid, SIGKILL);
    pclose(pipe);
    EXPECT_EQ(r.errorCount, 0);
    EXPECT_EQ(Text("a"), "hello");
    EXPECT_EQ(Var("b"), nullptr) << "a body shorter than announced is no value";
    // The echo shows what the client adds by itself: the slash before the path and the form
    // content type.
    EXPECT_EQ(Text("c"), "POST /form|application/x-www-form-urlencoded|k=v&w=1");
    EXPECT_EQ(Var("d"), nullptr);
}

}  // namespace
}  // namespace corvex::test
