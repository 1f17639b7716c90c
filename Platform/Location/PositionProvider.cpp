#include "Platform/Location/PositionProvider.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Platform/Files/FileSystem.h"

namespace Quarn::Platform::Location {

namespace {
// A position file is a few short lines; anything longer is not one.
constexpr size_t kMaxFileSize = 4096;
}  // namespace

PositionFileContents ParsePositionFile(std::string_view text) {
    PositionFileContents out;
    out.error = PositionError::kDenied;
    if (text.size() > kMaxFileSize) return out;
    double values[6];
    size_t at = 0;
    int count = 0;
    while (at < text.size() && count <= 6) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
        if (at >= text.size()) break;
        size_t end = at;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\r' && text[end] != '\n') ++end;
        const std::string word(text.substr(at, end - at));
        at = end;
        if (count == 6) return out;  // more than six values
        char* stop = nullptr;
        const double v = std::strtod(word.c_str(), &stop);
        if (stop != word.c_str() + word.size() || !std::isfinite(v)) return out;
        values[count++] = v;
    }
    if (count != 6 || values[3] < 0 || values[4] < 0 || std::fabs(values[0]) > 90 || std::fabs(values[1]) > 180) return out;
    out.position = Position{values[0], values[1], values[2], values[3], values[4], values[5]};
    return out;
}

AccuracyLevel AccuracyLevelFor(double metres) {
    if (metres < 10) return AccuracyLevel::kBest;
    if (metres < 100) return AccuracyLevel::kNearestTenMeters;
    if (metres < 1000) return AccuracyLevel::kHundredMeters;
    if (metres < 3000) return AccuracyLevel::kKilometer;
    return AccuracyLevel::kThreeKilometers;
}

std::string PositionProvider::FilePath() { return Files::SupportFolder() + "/Location"; }

PositionProvider::PositionProvider() = default;

PositionProvider::~PositionProvider() { Stop(); }

void PositionProvider::Start(AccuracyLevel) {
    if (mRunning) return;
    mRunning = true;
    GFile* file = g_file_new_for_path(FilePath().c_str());
    mMonitor = g_file_monitor_file(file, G_FILE_MONITOR_NONE, nullptr, nullptr);
    g_object_unref(file);
    if (mMonitor) {
        g_signal_connect(mMonitor, "changed", G_CALLBACK(+[](GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer data) {
                             if (event == G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT || event == G_FILE_MONITOR_EVENT_CREATED ||
                                 event == G_FILE_MONITOR_EVENT_DELETED || event == G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED)
                                 static_cast<PositionProvider*>(data)->ReadFile();
                         }),
                         this);
    }
    ReadFile();
}

void PositionProvider::Stop() {
    mRunning = false;
    if (mMonitor) {
        g_file_monitor_cancel(mMonitor);
        g_signal_handlers_disconnect_by_data(mMonitor, this);
        g_object_unref(mMonitor);
        mMonitor = nullptr;
    }
}

void PositionProvider::ReadFile() {
    if (!mRunning) return;
    const std::string path = FilePath();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        if (onError) onError(PositionError::kUnknownForNow);
        return;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (in) {
        char buf[kMaxFileSize + 1];
        in.read(buf, sizeof buf);
        text.assign(buf, size_t(in.gcount()));
    }
    const PositionFileContents contents = in.bad() || (!in && !in.eof()) ? PositionFileContents{std::nullopt, PositionError::kDenied}
                                                                         : ParsePositionFile(text);
    if (contents.position) {
        if (onUpdate) onUpdate(*contents.position);
    } else if (onError) {
        onError(contents.error);
    }
}

}  // namespace Quarn::Platform::Location
