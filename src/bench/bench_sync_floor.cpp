// The floor of an initial download: the range proofs and signatures of a
// chain's extension blocks verified alone, batched as the node batches them
// when it checks a block (one batch of signatures and one of range proofs
// per extension block, TxBody::VerifyProofs), with nothing else of the
// download around them. contrib/bench_sync.py runs it on the chain it
// downloads and compares the two.
//
//   bench_sync_floor <blocks file>
//
// The file holds one block per line, as the hex that "getblock <hash> 0"
// returns. Parsing the blocks is not timed. Prints one line:
//   floor_s=<wall seconds> cpu_s=<thread CPU seconds> blocks=<n>
//   zode_blocks=<n> kernels=<n> outputs=<n> inputs=<n>
// and exits 1, naming the block, when a check fails, and 2 on bad input.

#include <bench/bench_rounds.h>
#include <crypto/sha256.h>
#include <mw/models/tx/TxBody.h>
#include <primitives/block.h>
#include <streams.h>
#include <util/strencodings.h>
#include <version.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <file of hex blocks, one a line>\n", argv[0]);
        return 2;
    }
    // Hash with the compression routine the node picks at start-up.
    SHA256AutoDetect();
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    std::vector<CBlock> blocks;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (!IsHex(line)) {
            std::fprintf(stderr, "line %zu is not hex\n", blocks.size() + 1);
            return 2;
        }
        CDataStream ss(ParseHex(line), SER_NETWORK, PROTOCOL_VERSION);
        blocks.emplace_back();
        try {
            ss >> blocks.back();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "line %zu is not a block: %s\n", blocks.size(), e.what());
            return 2;
        }
    }

    size_t zode_blocks = 0, kernels = 0, outputs = 0, inputs = 0;
    for (const CBlock& block : blocks) {
        if (block.zode_block.IsNull()) continue;
        const TxBody& body = block.zode_block.m_block->GetTxBody();
        ++zode_blocks;
        kernels += body.GetKernels().size();
        outputs += body.GetOutputs().size();
        inputs += body.GetInputs().size();
    }

    // A fresh process has empty verification caches, as a downloading
    // node does for blocks it has not seen.
    const auto started = std::chrono::steady_clock::now();
    const double cpu_started = bench_rounds::ThreadCpuMillis();
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].zode_block.IsNull()) continue;
        try {
            blocks[i].zode_block.m_block->GetTxBody().VerifyProofs();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "block %zu fails its checks: %s\n", i, e.what());
            return 1;
        }
    }
    const double cpu = (bench_rounds::ThreadCpuMillis() - cpu_started) / 1e3;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("floor_s=%.3f cpu_s=%.3f blocks=%zu zode_blocks=%zu kernels=%zu outputs=%zu inputs=%zu\n", wall, cpu,
                blocks.size(), zode_blocks, kernels, outputs, inputs);
    return 0;
}
