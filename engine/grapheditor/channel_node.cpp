/*
 * Supplies the shared behaviour of channel-tree nodes, with defaults that describe a node having
 * no channels, children or store place. Child builds the tree on demand, and the recursive
 * operations walk it through that method. View state goes through Place, which turns the answer of
 * ScratchInfo into a key and path for the scene's scratch values. Frame checks rest on a range
 * cached from the node's shot, and key lists are derived from what Fetch returns.
 */
#include "engine/grapheditor/channel_node.h"

#include <algorithm>

#include "engine/grapheditor/channel_ranges.h"
#include "engine/grapheditor/gredit.h"
#include "engine/prefs/color_prefs.h"
#include "engine/scenedb/cvxi.h"

// Without an editor the scene is null, a case that Place and FrameRange allow for.
ChannelNode::ChannelNode(Gredit* editor) : editor(editor), scene(editor ? editor->App() : nullptr) {}

ChannelNode::~ChannelNode() {
    // Slots can be null where a child or list was not made, and delete accepts that.
    for (ChannelNode* c : children) delete c;
    for (ChannelKeyList* k : selKeys) delete k;
}

int ChannelNode::SetName(const char*) { return -1; }
void ChannelNode::GetFQName(RString& out) { GetName(out); }
void ChannelNode::Prefix(RString& out) { out = ""; }
int ChannelNode::DeleteUnderlying() { return 0; }
int ChannelNode::TestF(int mask) { return (Flags() & mask) ? 1 : 0; }
int ChannelNode::Flags() { return 0; }
int ChannelNode::GetColor() { return 0; }
void ChannelNode::SetColor(int) {}
int ChannelNode::IsSelected() { return 0; }
void ChannelNode::SetSelected(int, int) {}
int ChannelNode::IsEnabled(int) { return 0; }
void ChannelNode::SetEnable(int, int) {}
int ChannelNode::IsVisible() { return 0; }
void ChannelNode::SetVisible(int) {}
int ChannelNode::IsLocked() { return 0; }
void ChannelNode::SetLocked(int) {}
void ChannelNode::Exactify(int) {}
// Answering 0 makes Place fail: such a node reads as not exposed, takes its colour from the
// preferences, and ignores attempts to store view state.
int ChannelNode::ScratchInfo(int&, int&, int&, int&) { return 0; }
// Follows NChild, so a subclass that overrides the child count need not override this as well.
int ChannelNode::IsLeaf() { return NChild() == 0 ? 1 : 0; }
int ChannelNode::NChild() { return 0; }
ChannelNode* ChannelNode::NewChild(int) { return nullptr; }
TkInt ChannelNode::TrackerID() { return -1; }
int ChannelNode::TkIdx(TkInt) { return -1; }
Mint ChannelNode::MeshID() { return -1; }
int ChannelNode::NChannel() { return 0; }
void ChannelNode::ChannelName(int, RString& out) { out = "???"; }
int ChannelNode::IsChannelPresent(int) { return 1; }
int ChannelNode::GetChannelPrimary(int) { return -1; }
int ChannelNode::Fetch(int, int, Tab<ChannelData*>& out) {
    // Emptying the list lets FetchKeys loop over it without testing the return value.
    out.ZeroCount();
    return 0;
}
// As a mask, -1 has all bits set, so channels start out drawn. A subclass returning 0 starts with
// them hidden.
int ChannelNode::DefaultChannelDrawn() { return -1; }
int ChannelNode::CanChannelZoom(int) { return 1; }
int ChannelNode::GlitchMap(int channel, ChannelNode*& node, int& mapped) {
    node = this;
    mapped = channel;
    return 1;
}
int ChannelNode::RepairGlitch(int, int) { return 0; }
int ChannelNode::GetChannelRangeIndex(int) { return 0; }
int ChannelNode::GetChannelOffsetIndex(int) { return 0; }
int ChannelNode::GetChannelColorIndex(int) { return 129; }
ShInt ChannelNode::GetShot() { return -1; }
int ChannelNode::InRange(int frame) {
    int first, last;
    // The range includes both ends. It goes through the virtual FrameRange, so an override there
    // changes which edits are accepted too.
    FrameRange(first, last);
    return (frame >= first && frame <= last) ? 1 : 0;
}
void ChannelNode::Precalculate() {}
void ChannelNode::SetValue(int, int, double) {}
int ChannelNode::GetKeyType(int, int) { return -1; }
void ChannelNode::SetKeyType(int, int, int) {}
void ChannelNode::DeleteKey(int, int) {}
void ChannelNode::Postcalculate() { changeMask = 0; }
int ChannelNode::HasEnableChannel() { return -1; }
int ChannelNode::GetCompositeColor(int) { return -1; }
int ChannelNode::KeyDirection() { return 0; }
int ChannelNode::DefaultTrackIncluded() { return -1; }
void ChannelNode::TrackName(int channel, RString& out) { ChannelName(channel, out); }
int ChannelNode::IsTrackUsed(int channel) { return IsChannelPresent(channel); }
int ChannelNode::HasTrackEnable(int) { return 0; }
int ChannelNode::GetTrackEnable(int, int) { return 0; }

void ChannelNode::ClearSelection() {
    SetSelected(0, 0);
    int n = NChild();
    // Child creates missing nodes, so this walk builds the whole subtree below the node, as do the
    // other recursive walks here.
    for (int i = 0; i < n; i++)
        if (ChannelNode* c = Child(i)) c->ClearSelection();
}

int ChannelNode::StoreAddr(int channel, KeyAddr& out) {
    // These defaults still reach the address when ScratchInfo answers 0, so the caller must check
    // the result before using the path.
    int kind = 255, nodeClass = -1, index = -1, sub = -1;
    int placed = ScratchInfo(kind, nodeClass, index, sub);
    out.path[0] = nodeClass;
    out.path[1] = index;
    out.path[2] = sub;
    out.path[3] = kind;
    out.key = channel;
    return placed;
}

ChannelNode* ChannelNode::Child(int i) {
    if (i < 0 || i >= NChild()) return nullptr;
    // Slots between the old count and i are set to null, so children can be requested in any
    // order. Requesting child 3 first leaves 0 to 2 empty until they are asked for.
    if (children.Count() < i + 1) {
        int old = children.Count();
        if (!children.SetCount(i + 1)) return nullptr;
        for (int k = old; k <= i; k++) children[k] = nullptr;
    }
    if (!children[i]) {
        ChannelNode* c = NewChild(i);
        // A failed creation leaves the slot null, so a later call tries again.
        if (!c) return nullptr;
        // The links are set after construction, so a node's constructor cannot rely on parent or
        // childIndex.
        c->parent = this;
        c->childIndex = i;
        children[i] = c;
    }
    return children[i];
}

// The kind fills the second-lowest byte and lowByte the lowest. With kScratchColor, kind 6 and
// channel 4 the key is 0x47630604. Both are masked to eight bits so that neither spills into its
// neighbour.
int ChannelNode::Place(int base, int lowByte, int classOnly, ScratchPlace& out) {
    int kind = 255, nodeClass = -1, index = -1, sub = -1;
    if (!scene || !ScratchInfo(kind, nodeClass, index, sub)) return 0;
    out.key = base + (kind & 0xff) * 256 + (lowByte & 0xff);
    // With classOnly the record index is left out of the path, so nodes of the same kind and class
    // share one value. Drawn and included masks work this way, while exposure and colours belong
    // to a single record.
    out.p[0] = nodeClass;
    out.p[1] = classOnly ? -1 : index;
    out.p[2] = classOnly ? -1 : sub;
    out.p[3] = -1;
    return 1;
}

int ChannelNode::IsExposed(int view) {
    ScratchPlace at;
    if (!Place(kScratchExposed, view, 0, at)) return 0;
    return scene->ScratchVal(at.key, at.p[0], at.p[1], at.p[2], at.p[3]) ? 1 : 0;
}

void ChannelNode::SetExposed(int view, int on) {
    ScratchPlace at;
    if (!Place(kScratchExposed, view, 0, at)) return;
    scene->SetScratchVal(at.key, on ? 1 : 0, at.p[0], at.p[1], at.p[2], at.p[3]);
}

void ChannelNode::ExposeAll(int view, int on) {
    SetExposed(view, on);
    int n = NChild();
    for (int i = 0; i < n; i++)
        if (ChannelNode* c = Child(i)) c->ExposeAll(view, on);
}

void ChannelNode::ExposeSel(int view, int on) {
    if (TestF(kChanNoExposeSel)) return;
    if (TestF(kChanSelCounts) && IsSelected()) {
        SetExposed(view, on);
        if (on)
            for (ChannelNode* a = parent; a; a = a->parent) a->SetExposed(view, on);
    }
    int n = NChild();
    for (int i = 0; i < n; i++)
        if (ChannelNode* c = Child(i)) c->ExposeSel(view, on);
}

int ChannelNode::ChannelColor(int channel) {
    ScratchPlace at;
    if (Place(kScratchColor, channel, 0, at))
        if (NodeScratch* s = scene->GetScratch(at.key, at.p[0], at.p[1], at.p[2], at.p[3])) return s->value;
    return ColorPref(GetChannelColorIndex(channel));
}

void ChannelNode::SetChannelColor(int channel, int colour) {
    ScratchPlace at;
    if (!Place(kScratchColor, channel, 0, at)) return;
    scene->SetScratchVal(at.key, colour, at.p[0], at.p[1], at.p[2], at.p[3]);
}

int ChannelNode::MaskBit(int base, int view, int channel, int dflt) {
    ScratchPlace at;
    // A node with no store place counts as drawn and included, since there is nowhere to record
    // that it is not.
    if (!Place(base, view, 1, at)) return 1;
    // Only channels 0-31 have a bit; nothing can hide the others.
    if (channel < 0 || channel > 31) return 1;
    int mask = dflt;
    if (NodeScratch* s = scene->GetScratch(at.key, at.p[0], at.p[1], at.p[2], at.p[3])) mask = s->value;
    return (static_cast<uint32_t>(mask) >> channel) & 1u;
}

void ChannelNode::SetMaskBit(int base, int view, int channel, int on, int dflt) {
    ScratchPlace at;
    if (channel < 0 || channel > 31 || !Place(base, view, 1, at)) return;
    // Starts from the default so that the first change keeps the other channels as they looked.
    // Hiding channel 2 under a default of -1 stores 0xFFFFFFFB, and showing it under a default of
    // 0 stores 4.
    uint32_t mask = static_cast<uint32_t>(dflt);
    if (NodeScratch* s = scene->GetScratch(at.key, at.p[0], at.p[1], at.p[2], at.p[3]))
        mask = static_cast<uint32_t>(s->value);
    if (on)
        mask |= 1u << channel;
    else
        mask &= ~(1u << channel);
    scene->SetScratchVal(at.key, static_cast<int>(mask), at.p[0], at.p[1], at.p[2], at.p[3]);
}

int ChannelNode::IsChannelDrawn(int view, int channel) {
    // The same default must go to the reader and the writer, otherwise the first stored change
    // would flip channels that nobody touched.
    return MaskBit(kScratchDrawn, view, channel, DefaultChannelDrawn());
}
void ChannelNode::SetChannelDrawn(int view, int channel, int on) {
    SetMaskBit(kScratchDrawn, view, channel, on, DefaultChannelDrawn());
}
int ChannelNode::IsTrackIncluded(int view, int channel) {
    return MaskBit(kScratchIncluded, view, channel, DefaultTrackIncluded());
}
void ChannelNode::SetTrackIncluded(int view, int channel, int on) {
    SetMaskBit(kScratchIncluded, view, channel, on, DefaultTrackIncluded());
}

namespace {

// 0 none drawn (or no items), 1 all, -1 some.
int Aggregate(int drawn, int total) {
    if (drawn == 0) return 0;
    return drawn == total ? 1 : -1;
}

}  // namespace

int ChannelNode::IsDrawn(int view) {
    int drawn = 0, total = 0;
    int nc = NChannel();
    for (int ch = 0; ch < nc; ch++) {
        // Absent channels are left out of the total, so they cannot keep a node from counting as
        // fully drawn.
        if (!IsChannelPresent(ch)) continue;
        total++;
        drawn += IsChannelDrawn(view, ch) == 1;
    }
    int n = NChild();
    for (int i = 0; i < n; i++) {
        ChannelNode* c = Child(i);
        if (!c || !c->TestF(kChanDrawable)) continue;
        int d = c->IsDrawn(view);
        total++;
        drawn += d != 0;
        // A partly drawn child adds one to drawn but two to total, which rules out an answer of 1
        // for the parent. One drawn channel and one such child give 2 of 3, hence -1.
        if (d == -1) total++;
    }
    return Aggregate(drawn, total);
}

void ChannelNode::SetDrawn(int view, int on) {
    int nc = NChannel();
    // Bits are set for absent channels too, so a channel that appears later follows the last
    // setting.
    for (int ch = 0; ch < nc; ch++) SetChannelDrawn(view, ch, on);
    int n = NChild();
    for (int i = 0; i < n; i++) {
        ChannelNode* c = Child(i);
        if (c && c->TestF(kChanDrawable)) c->SetDrawn(view, on);
    }
}

int ChannelNode::AnyIncluded(int view) {
    int included = 0, total = 0;
    int nc = NChannel();
    for (int ch = 0; ch < nc; ch++) {
        // Counts as IsDrawn does, but asks IsTrackUsed and the kChanIncludable flag, so the tracks
        // considered can differ from the channels drawn.
        if (!IsTrackUsed(ch)) continue;
        total++;
        included += IsTrackIncluded(view, ch) == 1;
    }
    int n = NChild();
    for (int i = 0; i < n; i++) {
        ChannelNode* c = Child(i);
        if (!c || !c->TestF(kChanIncludable)) continue;
        int d = c->AnyIncluded(view);
        total++;
        included += d != 0;
        if (d == -1) total++;
    }
    return Aggregate(included, total);
}

void ChannelNode::SetAllIncluded(int view, int on) {
    int nc = NChannel();
    for (int ch = 0; ch < nc; ch++)
        if (IsTrackUsed(ch)) SetTrackIncluded(view, ch, on);
    int n = NChild();
    for (int i = 0; i < n; i++) {
        ChannelNode* c = Child(i);
        if (c && c->TestF(kChanIncludable)) c->SetAllIncluded(view, on);
    }
}

void ChannelNode::FrameRange(int& first, int& last) {
    // A negative firstFrame means not yet computed. Once filled, the range is reused, so a later
    // change to the shot's limits goes unnoticed by this node.
    if (firstFrame < 0) {
        ShInt s = GetShot();
        if (scene && s >= 0 && s < scene->NShot()) {
            firstFrame = scene->GetShotStart(s);
            lastFrame = scene->GetShotEnd(s);
        } else {
            // Without a valid shot the range covers frame 0 up to the latest shot end: shots
            // ending at 99 and 249 give 0 to 249. With no scene or no shots it is the single frame
            // 0.
            int top = 0;
            int n = scene ? scene->NShot() : 0;
            for (ShInt k = 0; k < n; k++) top = std::max(top, scene->GetShotEnd(k));
            firstFrame = 0;
            lastFrame = top;
        }
    }
    first = firstFrame;
    last = lastFrame;
}

int ChannelNode::GetSelKeyFrames(int channel, Tab<int>& out) {
    out.ZeroCount();
    if (channel < 0 || channel >= selKeys.Count() || !selKeys[channel]) return 0;
    // The caller gets its own list and may change it without altering the selection.
    out = selKeys[channel]->frames;
    return out.Count();
}

void ChannelNode::SetSelKeyFrames(int channel, const int* frames, int count) {
    if (channel < 0) return;
    if (selKeys.Count() <= channel) {
        int old = selKeys.Count();
        // Reserves beyond the need, so that setting channels one after another seldom reallocates.
        // From an empty list channel 3 reserves 16 slots but counts 4, and 64 slots grow to 88.
        int want = std::max(channel + 1, old + std::max(16, old * 3 / 8));
        if (!selKeys.Reserve(want) || !selKeys.SetCount(channel + 1)) return;
        for (int k = old; k <= channel; k++) selKeys[k] = nullptr;
    }
    delete selKeys[channel];
    selKeys[channel] = nullptr;
    // The new list replaces the old selection instead of adding to it. Null frames or a count of
    // zero leave an empty list, which clears the selection.
    ChannelKeyList* list = new ChannelKeyList(channel);
    if (frames && count > 0) list->frames.Append(count, frames);
    selKeys[channel] = list;
}

int ChannelNode::FetchKeys(int first, int last, Tab<ChannelKeyList*>& out) {
    int nc = NChannel();
    out.SetCount(nc);
    for (ChannelKeyList*& l : out) l = nullptr;
    Tab<ChannelData*> data;
    // Takes the keys from the marks Fetch sets, so a node type that implements Fetch needs no
    // separate key query.
    Fetch(first, last, data);
    int stored = 0;
    for (ChannelData* d : data) {
        // Records for unknown or unused channels are passed over, and a second record for the same
        // channel does not replace the first.
        if (d && d->channel >= 0 && d->channel < nc && !out[d->channel] && IsTrackUsed(d->channel)) {
            ChannelKeyList* list = new ChannelKeyList(d->channel);
            for (int i = 0; i < d->keyTypes.Count(); i++)
                if (d->keyTypes[i] == kMarkKey) list->frames.Append(d->firstFrame + i);
            if (list->frames.Count()) {
                out[d->channel] = list;
                stored++;
            } else {
                delete list;
            }
        }
        // Fetch handed the records over, so each is freed here whether or not it gave a list.
        delete d;
    }
    return stored;
}

void ChannelNode::FQHelper(RString& out) {
    RString mine;
    out = "";
    // The parent's virtual GetFQName builds the front part, so the path grows from the root down.
    // A parent answering /a and a node named b give /a/b, and a node without a parent gives /b.
    if (parent) parent->GetFQName(out);
    out += "/";
    GetName(mine);
    out += mine;
}

int ChannelNode::FindChannel(const RString& name) {
    int nc = NChannel();
    RString n;
    for (int ch = 0; ch < nc; ch++) {
        // Skipping absent channels lets a present one be found even if an absent one earlier has
        // the same name.
        if (!IsChannelPresent(ch)) continue;
        ChannelName(ch, n);
        if (n == name) return ch;
    }
    return -1;
}

int ChannelNode::GetChannelNomRange(int rangeIndex, double& low, double& centre, double& high,
                                    double& position) {
    return NominalRange(scene, rangeIndex, low, centre, high, position);
}
