// One request through PrepareReply + BuildAnswer, for a zone of a few hundred
// keys: an A query found through a parent domain, and an AXFR.
#include "config/AuthoritySettings.h"
#include "config/IniStore.h"
#include "query/AnswerBuilder.h"
#include "query/Explain.h"
#include "query/IniCheck.h"
#include "query/RequestPipeline.h"
#include "support/common/DnsTestClient.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace velmora;

// A zone of 300 hosts beside the names the benchmarks ask for.
std::string ZoneText()
{
    // CRLF line ends throughout. Ahead of the 300 filler hosts come the names the benchmarks ask
    // for: shop.example.com with three addresses and two mail hosts, and a `*` key.
    std::string text =
        "[Common Domain Authority]\r\n"
        "NS=ns1.example.com,ns2.example.com\r\n"
        "SOANumbers=2024010101,3600,600,86400,300\r\n"
        "Hostmaster=admin@example.com\r\n"
        "\r\n[Private Domain Authoruty]\r\n"
        "*=mail.example.com@\r\n"
        "shop.example.com=10.0.0.1,10.0.0.2,10.0.0.3@mx1.example.com,mx2.example.com\r\n";
    for (int i = 0; i < 300; ++i)
        text += "host" + std::to_string(i) + ".example.org=192.0.2." + std::to_string(i % 250) +
                "@\r\n";
    return text;
}

class ZoneFixture
{
public:
    ZoneFixture()
    {
        // Written in binary so the CRLF line ends reach the file unchanged. The INI reader is then
        // pointed at it, and the settings are loaded from it.
        path_ = (std::filesystem::temp_directory_path() / "velmora-bench.INI").string();
        std::ofstream(path_, std::ios::binary) << ZoneText();
        config::IniUseFile(path_);
        config::LoadAuthoritySettings();
    }
    ~ZoneFixture() { std::filesystem::remove(path_); }

private:
    std::string path_;
};

void Answer(benchmark::State& state, const std::string& request, bool udp)
{
    // Static, so the zone is written and loaded once, on the first run of a benchmark that calls
    // Answer.
    static ZoneFixture zone;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // A fresh context each iteration, so no state carries over from the previous request.
        query::TRequestContext context;
        context.Message = request;
        context.ServesUdp = udp;
        query::UseCurrentConfiguration(context);
        query::PrepareReply(context);
        // BuildAnswer runs only when PrepareReply left a nonzero QType.
        if (context.QType != 0)
            query::BuildAnswer(context);
        bytes = context.Message.size();
        benchmark::DoNotOptimize(context.Message.data());
    }
    // The reply size from the last iteration; every iteration builds the same reply.
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_AThroughParent(benchmark::State& state)
{
    Answer(state, test::EncodeQuery(0x1234, "www.shop.example.com", 1), true);
}
BENCHMARK(BM_AThroughParent);

void BM_AOwnKey(benchmark::State& state)
{
    Answer(state, test::EncodeQuery(0x1234, "host42.example.org", 1), true);
}
BENCHMARK(BM_AOwnKey);

void BM_AxfrOverTcp(benchmark::State& state)
{
    Answer(state, test::EncodeQuery(0x1234, "shop.example.com", 252), false);
}
BENCHMARK(BM_AxfrOverTcp);

void BM_IniReadKey(benchmark::State& state)
{
    // A static of its own to this function. It writes the same temporary path again on its first
    // run.
    static ZoneFixture zone;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            config::IniReadKey("Private Domain Authoruty", "host42.example.org"));
}
BENCHMARK(BM_IniReadKey);

// An INI text of about 1 MB, as the Options dialog may have to check while
// the user types: address entries, aliases to them, and a few mistakes.
std::string MegabyteText()
{
    std::string text = "[Common Domain Authority]\r\n"
                       "NS=ns1.example.com,ns2.example.com\r\n"
                       "SOANumbers=2024010101,3600,600,86400,300\r\n"
                       "[Private Domain Authoruty]\r\n";
    // Grows until the text reaches a million bytes. The third octet is i / 250 % 256, so i = 300
    // gives 192.0.1.50. Every hundredth host also gets a "bad" entry.
    for (int i = 0; text.size() < 1000000; ++i) {
        const std::string host = "host" + std::to_string(i) + ".example.org";
        text += host + "=192.0." + std::to_string(i / 250 % 256) + "." + std::to_string(i % 250) +
                "@mail.example.org\r\n";
        text += "www" + std::to_string(i) + ".example.org=" + host + "\r\n";
        if (i % 100 == 0)
            text += "bad" + std::to_string(i) + ".example.org=192.0.2.1\r\n";
    }
    return text;
}

void BM_CheckIni1MB(benchmark::State& state)
{
    const std::string text = MegabyteText();
    std::size_t findings = 0;
    for (auto _ : state)
        findings = query::CheckIni(text).size();
    state.counters["findings"] = static_cast<double>(findings);
    // Lets the library report throughput in bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CheckIni1MB)->Unit(benchmark::kMillisecond);

void BM_Explain1MB(benchmark::State& state)
{
    const std::string text = MegabyteText();
    for (auto _ : state)
        benchmark::DoNotOptimize(query::Explain(text, "www77.example.org", 1, {}).Reply.size());
}
BENCHMARK(BM_Explain1MB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
