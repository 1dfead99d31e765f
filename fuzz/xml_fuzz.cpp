// The XML reader. A document that reads (even in part) is written again, so
// the writer meets every text the reader let through.

#include <cstddef>
#include <cstdint>

#include "engine/platform/xmlnode.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("plain.xml", "<a x=\"1\"><b/></a>");
    seeds.Add("declared.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE map [<!ENTITY e \"v\">]>\n"
              "<map kind=\"lens\">\n  <k>5</k>\n  <!-- note -->\n</map>\n");
    // Mixes named, hexadecimal and decimal references (&#x41; is A, &#66; is B) with a bare
    // ampersand in AT&T, a code point above 16 bits and a reference to character zero; the text
    // ends in CR LF.
    seeds.Add("entities.xml",
              "<t a=\"&lt;&#x41;&#66;\">x &amp; y &gt;&quot;&apos; AT&T &#x1F600; &#0;</t>\r\n");
    seeds.Add("cdata.xml", "<r><![CDATA[raw <text>]]><e/>tail</r>");

    XMLNode* doc = new XMLNode("xml", "");
    doc->AddAttr("version", "1.0");
    XMLNode* root = doc->AddChild("layouts", "");
    root->AddAttr("count", 2);
    root->AddAttr("scale", 1.5);
    for (const char* name : {"Camera <1>", "Perspective & \"Graph\""}) {
        XMLNode* c = root->AddChild("room", "text with \t tab\nand lines");
        c->AddAttr("name", name);
        // The pointer AddChild returned is given up before doc is written, so c must not be used
        // after this line.
        c->Release();
    }
    root->Release();
    std::string path = seeds.Folder() + "/engine_document.xml";
    // A failed write ends the process with status 1, so a seed run cannot finish normally with
    // this document missing.
    if (!doc->WriteFile(path.c_str())) std::exit(1);
    doc->Release();
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    XMLNode* n = new XMLNode;
    if (n->ReadFile(file.Set(data, size))) n->WriteFile("/dev/null");
    n->Release();
    return 0;
}
