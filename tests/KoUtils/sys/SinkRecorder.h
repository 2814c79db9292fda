// The recorder the test error-sink libraries report to. Include in exactly one source file of
// a test program.
#pragma once
#include "SysTestUtil.h"

namespace {
std::mutex g_sinkLinesLock;
std::vector<std::string> g_sinkLines;
} // namespace

extern "C" __attribute__((visibility("default"))) void SoftdialSinkTestRecord(const char* line) {
    std::lock_guard<std::mutex> lock(g_sinkLinesLock);
    g_sinkLines.emplace_back(line);
}

std::vector<std::string> SinkLines(bool clear) {
    std::lock_guard<std::mutex> lock(g_sinkLinesLock);
    std::vector<std::string> lines = g_sinkLines;
    if (clear) g_sinkLines.clear();
    return lines;
}
