// SIP text layer speed: parse and write of typical messages [ns per message], and the parse
// of a datagram full of Contact entries, which must grow linearly with their number.
#include "DovSIPMessage.h"
#include "SipBenchMessages.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using sipbench::k200;
using sipbench::k401;
using sipbench::kInvite;

void Parse(benchmark::State& state, const std::string& text) {
    CDovSIPMessage message;
    for (auto _ : state) {
        message.Parse(text.data(), text.size());
        benchmark::DoNotOptimize(message.m_bInvalid);
    }
}

void Write(benchmark::State& state, const std::string& text) {
    CDovSIPMessage message;
    message.Parse(text.data(), text.size());
    for (auto _ : state) {
        CKoString written = message.ToString();
        benchmark::DoNotOptimize(written.GetString());
    }
}

// Contact entries with q values that keep changing, so that no insertion finds its place
// at either end of the list: ns per message over entries, reported per entry.
void ParseContacts(benchmark::State& state) {
    std::string text = "SIP/2.0 200 OK\r\nContact: ";
    for (int64_t i = 0; i < state.range(0); ++i) {
        if (i) text += ", ";
        text += "<sip:u" + std::to_string(i) + "@198.51.100.1:5060>;q=0." +
                std::to_string(i * 7 % 10) + ";expires=3600";
    }
    text += "\r\nContent-Length: 0\r\n\r\n";
    CDovSIPMessage message;
    for (auto _ : state) {
        message.Parse(text.data(), text.size());
        benchmark::DoNotOptimize(message.m_Contacts.GetCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

} // namespace

BENCHMARK_CAPTURE(Parse, invite_with_sdp, kInvite);
BENCHMARK_CAPTURE(Write, invite_with_sdp, kInvite);
BENCHMARK_CAPTURE(Parse, ok_three_vias_three_record_routes, k200);
BENCHMARK_CAPTURE(Write, ok_three_vias_three_record_routes, k200);
BENCHMARK_CAPTURE(Parse, unauthorized_401, k401);
BENCHMARK_CAPTURE(Write, unauthorized_401, k401);
BENCHMARK(ParseContacts)->Arg(50)->Arg(5000);
