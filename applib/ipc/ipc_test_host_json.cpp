// The test host's script and report in JSON.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "applib/ipc/ipc_test_host.h"

namespace IPC::Testing {

namespace {

// Keeps a missing key apart from an empty text: no key gives nullopt, while a key holding null or
// a number gives an empty string.
std::optional<std::string> optText(const QJsonObject& o, const char* key) {
    if (!o.contains(key)) return std::nullopt;
    return o.value(key).toString().toStdString();
}

// Handles are arbitrary bytes, which JSON strings cannot hold, so they travel as Base64. A value
// that is not a string gives an empty array.
QByteArray bytesOf(const QJsonValue& v) { return QByteArray::fromBase64(v.toString().toLatin1()); }

// Builds one call's script. Missing or wrongly typed keys are not reported: they fall back to a
// default, so an empty object is a valid call.
CallScript callFromJson(const QJsonObject& o) {
    CallScript s;
    ZVH::CallContext& c = s.context;
    // Falls back to 0, not to the context's initial value as the fields below do. The number is
    // cast without a range check.
    c.callMode = static_cast<ZVH::HostCallMode>(o.value("mode").toInt(0));
    // Passing the field itself as the default keeps its initial value when the key is missing, has
    // another type or is not a whole number that fits an int.
    c.effectContext = o.value("effectContext").toInt(c.effectContext);
    c.currentFrame = o.value("currentFrame").toDouble(c.currentFrame);
    c.currentView = o.value("currentView").toInt(c.currentView);
    c.numFramesOrFields = o.value("numFramesOrFields").toInt(c.numFramesOrFields);
    c.time = static_cast<float>(o.value("time").toDouble(c.time));
    c.total = o.value("total").toInt(c.total);
    c.part = o.value("part").toInt(c.part);
    c.fps = static_cast<float>(o.value("fps").toDouble(c.fps));
    c.pixelAspect = static_cast<float>(o.value("pixelAspect").toDouble(c.pixelAspect));
    c.currentWidth = o.value("currentWidth").toInt(c.currentWidth);
    c.currentHeight = o.value("currentHeight").toInt(c.currentHeight);
    c.projectWidth = o.value("projectWidth").toInt(c.projectWidth);
    c.projectHeight = o.value("projectHeight").toInt(c.projectHeight);
    c.trimIn = o.value("trimIn").toInt(c.trimIn);
    c.trimOut = o.value("trimOut").toInt(c.trimOut);
    c.videoFormat = o.value("videoFormat").toInt(c.videoFormat);
    c.numSources = o.value("numSources").toInt(c.numSources);
    c.hostVersion = o.value("hostVersion").toInt(c.hostVersion);
    c.gammaCorrectionRequired = o.value("gammaCorrectionRequired").toBool(c.gammaCorrectionRequired);
    // Read as 64 bits and then narrowed. A value such as 4294967295 does not fit an int, so toInt
    // would return the default instead.
    c.viewMatteFlags = static_cast<uint32_t>(o.value("viewMatteFlags").toInteger(c.viewMatteFlags));
    c.invert = o.value("invert").toBool(c.invert);
    c.feather = o.value("feather").toDouble(c.feather);
    c.dilate = o.value("dilate").toDouble(c.dilate);
    c.dilateQuality = o.value("dilateQuality").toInt(c.dilateQuality);
    c.inverseTrackingData = o.value("inverseTrackingData").toBool(c.inverseTrackingData);
    c.relativeTrackingData = o.value("relativeTrackingData").toBool(c.relativeTrackingData);
    c.proxyScale = o.value("proxyScale").toDouble(c.proxyScale);
    // No fallback here: without the key the name becomes empty.
    c.hostName = o.value("hostName").toString().toStdString();
    // An element that is not a number becomes feature 0 rather than being skipped.
    for (const QJsonValue& f : o.value("features").toArray()) s.features.push_back(f.toInt());
    s.viewsCount = o.value("views").toInt(s.viewsCount);
    s.hostId = o.value("hostId").toInt(s.hostId);
    s.silentMode = o.value("silent").toBool(false);
    const QJsonObject box = o.value("messageBox").toObject();
    s.messageBoxStatus = static_cast<M_Status>(box.value("status").toInt(0));
    // Set whenever the key is there, even for 0, because the host's answer tells an absent type
    // from a zero one.
    if (box.contains("type")) s.messageBox.type = box.value("type").toInt();
    s.messageBox.title = optText(box, "title");
    s.messageBox.text = optText(box, "text");
    s.messageBox.informativeText = optText(box, "informative");
    if (o.contains("handle")) s.projectHandle = bytesOf(o.value("handle"));
    // Comes second, so the plain text wins when both keys are given. "handle": "aGk=" and
    // "handleText": "hi" give the same two bytes. With neither, the host keeps the handle it
    // already holds.
    if (o.contains("handleText")) s.projectHandle = o.value("handleText").toString().toUtf8();
    s.handleReadOnly = o.value("handleReadOnly").toBool(false);
    s.takeHandleStatus = static_cast<M_Status>(o.value("takeHandleStatus").toInt(0));
    s.modalStatus = static_cast<M_Status>(o.value("modalStatus").toInt(0));
    // Negative means off, so a script has to ask for either quiet-time action explicitly.
    s.shutdownWhenQuietMs = o.value("shutdownWhenQuietMs").toInt(-1);
    s.dieWhenQuietMs = o.value("dieWhenQuietMs").toInt(-1);
    // A missing suite reads as an empty object, giving version 0 and no tracks.
    const QJsonObject suite = o.value("suite").toObject();
    s.suiteVersion = suite.value("version").toInt(0);
    s.handOverStatus = static_cast<M_Status>(suite.value("handOverStatus").toInt(0));
    // The position in the array is the index by which the UI process asks for the track.
    for (const QJsonValue& v : suite.value("tracks").toArray()) {
        const QJsonObject t = v.toObject();
        TrackScript ts;
        ts.version = t.value("version").toInt(1);
        // 64 bits for the same reason as viewMatteFlags: ids above 2147483647 must survive.
        ts.layerId = static_cast<uint32_t>(t.value("layerId").toInteger(0));
        ts.active = t.value("active").toBool(true);
        ts.surface = t.value("surface").toBool(false);
        if (t.contains("surfaceHandle")) ts.surfaceHandle = bytesOf(t.value("surfaceHandle"));
        // A track without this key fails its range query, although TrackScript itself starts with
        // hasRange true. [10, 24] gives first 10 and last 24; a missing element reads as 0, so [5]
        // gives 5 and 0.
        if (t.contains("range")) {
            const QJsonArray r = t.value("range").toArray();
            ts.first = r.at(0).toDouble();
            ts.last = r.at(1).toDouble();
        } else {
            ts.hasRange = false;
        }
        s.tracks.push_back(std::move(ts));
    }
    return s;
}

}  // namespace

// Writes to error only on failure and never clears it, so the caller should pass an empty string.
// The script returned after a parse failure has no steps and Ending::End, which drive would run as
// a normal session; error is what tells them apart.
Script scriptFromJson(const QByteArray& json, QString* error) {
    Script script;
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        if (error)
            *error =
                pe.error != QJsonParseError::NoError ? pe.errorString() : QStringLiteral("not an object");
        return script;
    }
    const QJsonObject root = doc.object();
    for (const QJsonValue& v : root.value("steps").toArray()) {
        const QJsonObject o = v.toObject();
        Step step;
        // The key's presence decides, not its value: "shutdown": false is still a shutdown, and a
        // "call" beside it is ignored. A step with neither key is a call with default answers.
        if (o.contains("shutdown")) {
            step.kind = Step::Shutdown;
        } else {
            step.call = callFromJson(o.value("call").toObject());
        }
        script.steps.push_back(std::move(step));
    }
    // A missing or non-string ending means "end". An unknown word sets error, yet the steps
    // already read are returned with Ending::End.
    const QString ending = root.value("ending").toString("end");
    if (ending == "fail")
        script.ending = Ending::Fail;
    else if (ending == "vanish")
        script.ending = Ending::Vanish;
    else if (ending == "die-mid-message")
        script.ending = Ending::DieMidMessage;
    else if (ending != "end" && error)
        *error = "unknown ending " + ending;
    return script;
}

// The keys written here are the ones reportFromJson reads. A key renamed on one side only would
// come back as its default, without an error.
QByteArray reportToJson(const Report& report) {
    QJsonArray calls;
    for (const CallReport& c : report.calls) {
        QJsonObject o;
        o["mode"] = c.mode;
        o["answered"] = c.answered;
        o["result"] = c.result;
        o["failed"] = c.failed;
        o["status"] = c.status;
        QJsonArray queries, handles, handOvers;
        for (const std::string& q : c.queries) queries.append(QString::fromStdString(q));
        // Base64 text is pure ASCII, so the Latin-1 conversion loses nothing.
        for (const QByteArray& h : c.handlesTaken) handles.append(QString::fromLatin1(h.toBase64()));
        for (const HandOver& h : c.handOvers) {
            QJsonObject ho;
            ho["track"] = h.track;
            ho["flags"] = h.flags;
            ho["frame"] = h.frame;
            ho["surface"] = h.surface;
            ho["id"] = h.id;
            QJsonArray xy;
            // A point writes its two used coordinates and a surface all ten. The zeros left out
            // for a point are restored on reading by HandOver's zeroed array.
            for (int k = 0; k < (h.surface ? 10 : 2); ++k) xy.append(h.xy[k]);
            ho["xy"] = xy;
            handOvers.append(ho);
        }
        o["queries"] = queries;
        o["handlesTaken"] = handles;
        o["handOvers"] = handOvers;
        calls.append(o);
    }
    QJsonArray shutdown;
    // One flat list in the order the answers came, not tied to the calls during which some were
    // sent.
    for (bool b : report.shutdownResults) shutdown.append(b);
    QJsonObject root;
    root["calls"] = calls;
    root["shutdown"] = shutdown;
    root["ok"] = report.ok;
    root["error"] = QString::fromStdString(report.error);
    root["exitStatus"] = report.exitStatus;
    root["exitSignal"] = report.exitSignal;
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Rebuilds a Report from the JSON form. Only text that is not a JSON object counts as an error; it
// yields a default report, with ok false. Missing keys inside an object take defaults silently.
Report reportFromJson(const QByteArray& json, QString* error) {
    Report report;
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        if (error) *error = QStringLiteral("report is not a JSON object");
        return report;
    }
    const QJsonObject root = doc.object();
    // An element that is not an object still adds a call, with default values, so the number of
    // calls matches the array.
    for (const QJsonValue& v : root.value("calls").toArray()) {
        const QJsonObject o = v.toObject();
        CallReport c;
        c.mode = o.value("mode").toInt();
        c.answered = o.value("answered").toBool();
        c.result = o.value("result").toBool();
        c.failed = o.value("failed").toBool();
        c.status = o.value("status").toInt();
        for (const QJsonValue& q : o.value("queries").toArray())
            c.queries.push_back(q.toString().toStdString());
        for (const QJsonValue& h : o.value("handlesTaken").toArray()) c.handlesTaken.push_back(bytesOf(h));
        for (const QJsonValue& hv : o.value("handOvers").toArray()) {
            const QJsonObject ho = hv.toObject();
            HandOver h;
            h.track = ho.value("track").toInt();
            h.flags = ho.value("flags").toInt();
            h.frame = ho.value("frame").toDouble();
            h.surface = ho.value("surface").toBool();
            h.id = ho.value("id").toInt();
            const QJsonArray xy = ho.value("xy").toArray();
            // The limit of 10 keeps a longer array from writing past xy. A shorter one leaves the
            // rest at zero.
            for (qsizetype k = 0; k < xy.size() && k < 10; ++k) h.xy[k] = xy.at(k).toDouble();
            c.handOvers.push_back(h);
        }
        report.calls.push_back(std::move(c));
    }
    for (const QJsonValue& b : root.value("shutdown").toArray()) report.shutdownResults.push_back(b.toBool());
    report.ok = root.value("ok").toBool();
    report.error = root.value("error").toString().toStdString();
    // Falls back to -1 as in Report, since 0 would read as a normal successful exit.
    report.exitStatus = root.value("exitStatus").toInt(-1);
    report.exitSignal = root.value("exitSignal").toInt(0);
    return report;
}

}  // namespace IPC::Testing
