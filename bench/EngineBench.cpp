// One request through PrepareReply + BuildAnswer, for a zone of a few hundred
// keys: an A query found through a parent domain, and an AXFR.
#include "config/AuthoritySettings.h"
#include "config/MIniU.h"
#include "net/ServiceState.h"
#include "query/AnswerBuilder.h"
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
        path_ = (std::filesystem::temp_directory_path() / "velmora-bench.INI").string();
        std::ofstream(path_, std::ios::binary) << ZoneText();
        config::IniUseFile(path_);
        config::LoadAuthoritySettings();
        net::ServiceState().Running = true;
    }
    ~ZoneFixture() { std::filesystem::remove(path_); }

private:
    std::string path_;
};

void Answer(benchmark::State& state, const std::string& request, bool udp)
{
    static ZoneFixture zone;
    std::size_t bytes = 0;
    for (auto _ : state) {
        query::TRequestContext context;
        context.Message = request;
        context.ServesUdp = udp;
        query::PrepareReply(context);
        if (context.QType != 0)
            query::BuildAnswer(context);
        bytes = context.Message.size();
        benchmark::DoNotOptimize(context.Message.data());
    }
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
    static ZoneFixture zone;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            config::IniReadKey("Private Domain Authoruty", "host42.example.org"));
}
BENCHMARK(BM_IniReadKey);

} // namespace

BENCHMARK_MAIN();
