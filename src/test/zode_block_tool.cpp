// zode_block_tool: makes the next block of a regtest chain, as a miner
// would, with the transactions it is given, their extension-block parts
// taken exactly as they are: nothing checks that their inputs spend what
// they state or that their kernels may be mined yet. The end-to-end tests
// use it to build blocks that break the extension block's consensus rules
// and hand them to a node. A test program: built with the tests, never
// installed.
//
// It works on a copy of a stopped node's data directory (the copy is
// removed at the end) and prints the solved block as hex for "submitblock"
// on one line. The coinbase pays a fixed test key. Bad arguments give
// "Error: " and the reason on the error stream and exit status 1.
#include <core_io.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <streams.h>
#include <test/util/chain_fixture.h>
#include <test/util/tool_main.h>
#include <tinyformat.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <version.h>

#include <iostream>
#include <string>
#include <vector>

namespace {

using test::EccContext;
using test::UsageError;

const char USAGE[] =
    "Usage: zode_block_tool -datadir=<dir> [-tx=<hex>]...\n"
    "       zode_block_tool -datadir=<dir> -parent=<hex>\n"
    "\n"
    "Makes the next block on the tip of the regtest chain in <dir>, the data\n"
    "directory of a stopped node (a copy of it is used), holding the transactions\n"
    "given as hex (as \"sendrawtransaction\" takes them), in that order. Their\n"
    "extension-block parts go into the extension block exactly as they are; the\n"
    "integrating transaction and the coinbase are made as block assembly makes\n"
    "them. With -parent, makes an empty block on that block instead, which the\n"
    "chain need not know (a block it refused, or a descendant of one); the\n"
    "block keeps the parent's extension-block state and is valid whenever its\n"
    "parent is. Prints the solved block as hex. Exit status 0 on success, 1 on\n"
    "an error.\n";

int Run(int argc, char* argv[])
{
    ArgsManager args;
    SetupHelpOptions(args);
    args.AddArg("-datadir=<dir>", "The data directory of a stopped regtest node (required)", ArgsManager::ALLOW_STRING,
                OptionsCategory::OPTIONS);
    args.AddArg("-tx=<hex>", "A transaction for the block; repeat for several", ArgsManager::ALLOW_STRING,
                OptionsCategory::OPTIONS);
    args.AddArg("-parent=<hex>", "A block past extension-block activation, as \"getblock\" gives it at verbosity 0, "
                "to make an empty block on",
                ArgsManager::ALLOW_STRING, OptionsCategory::OPTIONS);
    std::string error;
    if (!args.ParseParameters(argc, argv, error)) throw UsageError(error);
    if (HelpRequested(args)) {
        std::cout << USAGE << "\n" << args.GetHelpMessage();
        return 0;
    }
    if (!args.IsArgSet("-datadir")) throw UsageError("-datadir is required");
    const fs::path datadir(args.GetArg("-datadir", ""));
    if (!fs::is_directory(datadir / "regtest" / "blocks")) {
        throw UsageError("-datadir holds no regtest chain: " + datadir.string());
    }
    CBlock parent;
    if (args.IsArgSet("-parent")) {
        if (args.IsArgSet("-tx")) throw UsageError("-parent makes an empty block: give no -tx with it");
        if (!DecodeHexBlk(parent, args.GetArg("-parent", "")) || parent.zode_block.IsNull()) {
            throw UsageError("-parent must be a block with an extension block, in hex");
        }
    }
    std::vector<CTransactionRef> txs;
    for (const std::string& hex : args.GetArgs("-tx")) {
        CMutableTransaction mtx;
        if (!DecodeHexTx(mtx, hex)) throw UsageError("-tx is not a transaction: '" + hex + "'");
        txs.push_back(MakeTransactionRef(std::move(mtx)));
    }

    const EccContext ecc;
    test::ChainFixture::Options options;
    options.copy_from = datadir;
    options.check_block_index = false;
    test::ChainFixture chain(options);

    CBlock block;
    if (args.IsArgSet("-parent")) {
        block = chain.MakeChild(parent);
    } else {
        test::ChainFixture::BlockContents contents;
        contents.txs = std::move(txs);
        contents.zode_as_given = true;
        block = chain.MakeBlock(contents);
    }
    CDataStream stream(SER_NETWORK, PROTOCOL_VERSION);
    stream << block;
    std::cout << HexStr(MakeUCharSpan(stream)) << "\n";
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) { return test::RunTool("zode_block_tool", Run, argc, argv); }
