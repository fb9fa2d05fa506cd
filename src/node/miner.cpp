#include <node/miner.h>

#include <chain.h>
#include <chainparams.h>
#include <consensus/consensus.h>
#include <consensus/merkle.h>
#include <consensus/tx_verify.h>
#include <consensus/validation.h>
#include <logging.h>
#include <mw/consensus/Params.h>
#include <policy/feerate.h>
#include <policy/policy.h>
#include <pow.h>
#include <primitives/transaction.h>
#include <timedata.h>
#include <util/moneystr.h>
#include <util/system.h>
#include <util/time.h>
#include <validation.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

const char* const FIRST_ZODE_BLOCK_NEEDS_PEGIN = "The first block with an extension block must include a peg-in transaction";

int64_t UpdateTime(CBlockHeader* pblock, const Consensus::Params& consensusParams, const CBlockIndex* pindexPrev)
{
    const int64_t nOldTime = pblock->nTime;
    const int64_t nNewTime = std::max(pindexPrev->GetMedianTimePast() + 1, GetAdjustedTime());

    if (nOldTime < nNewTime) pblock->nTime = nNewTime;

    // Where the target falls back to the minimum after a long gap, a later
    // time may change it.
    if (consensusParams.fPowAllowMinDifficultyBlocks) {
        pblock->nBits = GetNextWorkRequired(pindexPrev, pblock, consensusParams);
    }
    return nNewTime - nOldTime;
}

void RegenerateCommitments(CBlock& block)
{
    CMutableTransaction tx(*block.vtx.at(0));
    // A coinbase without a commitment (a chain without segregated witness)
    // has nothing to remove.
    const int commitpos = GetWitnessCommitmentIndex(block);
    if (commitpos != NO_WITNESS_COMMITMENT) {
        tx.vout.erase(tx.vout.begin() + commitpos);
    }
    block.vtx.at(0) = MakeTransactionRef(std::move(tx));

    const CBlockIndex* prev_block;
    {
        LOCK(cs_main);
        prev_block = LookupBlockIndex(block.hashPrevBlock);
    }
    GenerateCoinbaseCommitment(block, prev_block, Params().GetConsensus());

    block.hashMerkleRoot = BlockMerkleRoot(block);
}

BlockAssembler::Options::Options()
{
    blockMinFeeRate = CFeeRate(DEFAULT_BLOCK_MIN_TX_FEE);
    nBlockMaxWeight = DEFAULT_BLOCK_MAX_WEIGHT;
}

BlockAssembler::BlockAssembler(CTxMemPool& mempool, const CChainParams& params, const Options& options)
    : chainparams(params), m_mempool(mempool)
{
    blockMinFeeRate = options.blockMinFeeRate;
    // Room for the coinbase and the header; compared unsigned, so a
    // negative setting means the largest block.
    nBlockMaxWeight = std::max<size_t>(4000, std::min<size_t>(MAX_BLOCK_WEIGHT - 4000, options.nBlockMaxWeight));
}

namespace {
BlockAssembler::Options DefaultOptions()
{
    BlockAssembler::Options options;
    options.nBlockMaxWeight = gArgs.GetArg("-blockmaxweight", DEFAULT_BLOCK_MAX_WEIGHT);
    CAmount n = 0;
    if (gArgs.IsArgSet("-blockmintxfee") && ParseMoney(gArgs.GetArg("-blockmintxfee", ""), n)) {
        options.blockMinFeeRate = CFeeRate(n);
    } else {
        options.blockMinFeeRate = CFeeRate(DEFAULT_BLOCK_MIN_TX_FEE);
    }
    return options;
}
}  // namespace

BlockAssembler::BlockAssembler(CTxMemPool& mempool, const CChainParams& params)
    : BlockAssembler(mempool, params, DefaultOptions())
{
}

void BlockAssembler::resetBlock()
{
    inBlock.clear();

    // Reserved for the coinbase.
    nBlockWeight = 4000;
    nBlockSigOpsCost = 400;
    fIncludeWitness = false;
    fIncludeZODE = false;

    nBlockZODEWeight = 0;
    nBlockTx = 0;
    nFees = 0;
}

std::unique_ptr<CBlockTemplate> BlockAssembler::CreateNewBlock(const CScript& scriptPubKeyIn)
{
    const int64_t nTimeStart = GetTimeMicros();

    resetBlock();

    pblocktemplate = std::make_unique<CBlockTemplate>();
    CBlock* const pblock = &pblocktemplate->block;

    // The coinbase's place, filled at the end.
    pblock->vtx.emplace_back();
    pblocktemplate->vTxFees.push_back(-1);
    pblocktemplate->vTxSigOpsCost.push_back(-1);

    LOCK2(cs_main, m_mempool.cs);
    CBlockIndex* pindexPrev = ::ChainActive().Tip();
    assert(pindexPrev != nullptr);
    nHeight = pindexPrev->nHeight + 1;

    const Consensus::Params& consensus = chainparams.GetConsensus();
    pblock->nVersion = ComputeBlockVersion(pindexPrev, consensus);
    // Only on chains that mine on demand may the version be chosen, to test
    // deployments.
    if (consensus.fPowNoRetargeting) {
        pblock->nVersion = gArgs.GetArg("-blockversion", pblock->nVersion);
    }

    pblock->nTime = GetAdjustedTime();
    nLockTimeCutoff = pindexPrev->GetMedianTimePast();

    fIncludeWitness = IsWitnessEnabled(pindexPrev, consensus);
    fIncludeZODE = IsZODEEnabled(pindexPrev, consensus);
    if (fIncludeZODE) zode_miner.NewBlock(nHeight, pindexPrev->zode_amount);

    int nPackagesSelected = 0;
    int nDescendantsUpdated = 0;
    addPackageTxs(nPackagesSelected, nDescendantsUpdated);
    // What no block can carry would stop every template from here on.
    for (const CTransactionRef& tx : zode_miner.TakeUncarriable()) {
        LogPrintf("CreateNewBlock(): no block can carry %s: removed from the memory pool\n", tx->GetHash().ToString());
        m_mempool.removeRecursive(*tx, MemPoolRemovalReason::CONFLICT);
    }

    if (fIncludeZODE) {
        // The HogEx of the first extension block has no previous HogEx to
        // spend: without a peg-in it would have no input, and the block
        // would be invalid.
        if (!IsZODEEnabled(pindexPrev->pprev, consensus) && !zode_miner.HasPegIns()) {
            throw std::runtime_error(FIRST_ZODE_BLOCK_NEEDS_PEGIN);
        }
        zode_miner.AddHogExTransaction(pindexPrev, pblock, pblocktemplate.get(), nFees);
    }

    const int64_t nTime1 = GetTimeMicros();

    m_last_block_num_txs = nBlockTx;
    m_last_block_weight = nBlockWeight;
    m_last_block_zode_weight = nBlockZODEWeight;

    CMutableTransaction coinbaseTx;
    coinbaseTx.vin.resize(1);
    coinbaseTx.vin[0].prevout.SetNull();
    coinbaseTx.vout.resize(1);
    coinbaseTx.vout[0].scriptPubKey = scriptPubKeyIn;
    coinbaseTx.vout[0].nValue = nFees + GetBlockSubsidy(nHeight, consensus);
    coinbaseTx.vin[0].scriptSig = CScript() << nHeight << OP_0;
    pblock->vtx[0] = MakeTransactionRef(std::move(coinbaseTx));
    pblocktemplate->vchCoinbaseCommitment = GenerateCoinbaseCommitment(*pblock, pindexPrev, consensus);
    pblocktemplate->vTxFees[0] = -nFees;

    LogPrintf("CreateNewBlock(): block weight: %u txs: %u fees: %ld sigops: %d ZODE weight: %u\n",
              GetBlockWeight(*pblock), nBlockTx, nFees, nBlockSigOpsCost, nBlockZODEWeight);

    pblock->hashPrevBlock = pindexPrev->GetBlockHash();
    UpdateTime(pblock, consensus, pindexPrev);
    pblock->nBits = GetNextWorkRequired(pindexPrev, pblock, consensus);
    pblock->nNonce = 0;
    pblocktemplate->vTxSigOpsCost[0] = WITNESS_SCALE_FACTOR * GetLegacySigOpCount(*pblock->vtx[0]);

    BlockValidationState state;
    if (!TestBlockValidity(state, chainparams, *pblock, pindexPrev, false, false)) {
        throw std::runtime_error(strprintf("%s: TestBlockValidity failed: %s", __func__, state.ToString()));
    }
    const int64_t nTime2 = GetTimeMicros();

    LogPrint(BCLog::BENCH,
             "CreateNewBlock() packages: %.2fms (%d packages, %d updated descendants), validity: %.2fms (total %.2fms)\n",
             0.001 * (nTime1 - nTimeStart), nPackagesSelected, nDescendantsUpdated, 0.001 * (nTime2 - nTime1),
             0.001 * (nTime2 - nTimeStart));

    return std::move(pblocktemplate);
}

void BlockAssembler::onlyUnconfirmed(CTxMemPool::setEntries& testSet)
{
    for (CTxMemPool::setEntries::iterator iit = testSet.begin(); iit != testSet.end();) {
        if (inBlock.count(*iit)) {
            testSet.erase(iit++);
        } else {
            iit++;
        }
    }
}

bool BlockAssembler::TestPackage(uint64_t packageSize, int64_t packageSigOpsCost, int64_t packageZODEWeight) const
{
    if (nBlockWeight + WITNESS_SCALE_FACTOR * packageSize >= nBlockMaxWeight) return false;
    if (nBlockSigOpsCost + packageSigOpsCost >= MAX_BLOCK_SIGOPS_COST) return false;
    // Far below the consensus limit of the extension block, so that
    // templates stay cheap to build and verify.
    if (nBlockZODEWeight + packageZODEWeight >= mw::MAX_MINE_WEIGHT) return false;
    return true;
}

bool BlockAssembler::TestPackageTransactions(const CTxMemPool::setEntries& package,
                                             const CTxMemPool::setEntries& failedTx) const
{
    for (CTxMemPool::txiter it : package) {
        if (!IsFinalTx(it->GetTx(), nHeight, nLockTimeCutoff)) return false;
        if (!fIncludeWitness && it->GetTx().HasWitness()) return false;
        if (!fIncludeZODE && it->GetTx().HasZODETx()) return false;
        // A package holding a transaction the extension-block glue refused
        // would fail the same way.
        if (failedTx.count(it)) return false;
    }
    return true;
}

bool BlockAssembler::AddToBlock(CTxMemPool::txiter iter)
{
    const CTransactionRef& tx = iter->GetSharedTx();
    // A block's fees must stay in the money range (block connection refuses
    // more). Pool fees are paid by distinct coins, so this holds unless the
    // coins are damaged; tested before adding, as two large fees overflow.
    if (!MoneyRange(iter->GetFee()) || iter->GetFee() > MAX_MONEY - nFees) return false;
    if (tx->HasZODETx() && !zode_miner.AddZODETransaction(iter)) return false;

    // The extension-block part travels in the extension block; a
    // transaction that has nothing else has no place in the list.
    if (!tx->IsZODEOnly()) {
        if (tx->HasZODETx()) {
            CMutableTransaction transparent(*tx);
            transparent.zode_tx.SetNull();
            pblocktemplate->block.vtx.emplace_back(MakeTransactionRef(std::move(transparent)));
        } else {
            pblocktemplate->block.vtx.emplace_back(tx);
        }
        pblocktemplate->vTxFees.push_back(iter->GetFee());
        pblocktemplate->vTxSigOpsCost.push_back(iter->GetSigOpCost());
        ++nBlockTx;
    }

    nBlockWeight += iter->GetTxWeight();
    nBlockSigOpsCost += iter->GetSigOpCost();
    nBlockZODEWeight += iter->GetZODEWeight();
    nFees += iter->GetFee();
    inBlock.insert(iter);

    if (gArgs.GetBoolArg("-printpriority", DEFAULT_PRINTPRIORITY)) {
        LogPrintf("fee %s txid %s\n",
                  CFeeRate(iter->GetModifiedFee(), iter->GetTxSize(), iter->GetZODEWeight()).ToString(FeeEstimateMode::VTN_KVB),
                  iter->GetTx().GetHash().ToString());
    }
    return true;
}

int BlockAssembler::UpdatePackagesForAdded(const CTxMemPool::setEntries& alreadyAdded,
                                           indexed_modified_transaction_set& mapModifiedTx)
{
    int nDescendantsUpdated = 0;
    for (CTxMemPool::txiter it : alreadyAdded) {
        // Most transactions have no child: nothing to walk.
        if (it->GetMemPoolChildrenConst().empty()) continue;
        CTxMemPool::setEntries descendants;
        m_mempool.CalculateDescendants(it, descendants);
        for (CTxMemPool::txiter desc : descendants) {
            if (alreadyAdded.count(desc)) continue;
            ++nDescendantsUpdated;
            modtxiter mit = mapModifiedTx.find(desc);
            if (mit == mapModifiedTx.end()) {
                CTxMemPoolModifiedEntry modEntry(desc);
                modEntry.nSizeWithAncestors -= it->GetTxSize();
                modEntry.nModFeesWithAncestors -= it->GetModifiedFee();
                modEntry.nSigOpCostWithAncestors -= it->GetSigOpCost();
                modEntry.nZODEWeightWithAncestors -= it->GetZODEWeight();
                mapModifiedTx.insert(modEntry);
            } else {
                mapModifiedTx.modify(mit, update_for_parent_inclusion(it));
            }
        }
    }
    return nDescendantsUpdated;
}

bool BlockAssembler::SkipMapTxEntry(CTxMemPool::txiter it, indexed_modified_transaction_set& mapModifiedTx,
                                    CTxMemPool::setEntries& failedTx)
{
    assert(it != m_mempool.mapTx.end());
    return mapModifiedTx.count(it) || inBlock.count(it) || failedTx.count(it);
}

void BlockAssembler::SortForBlock(const CTxMemPool::setEntries& package,
                                  std::vector<CTxMemPool::txiter>& sortedEntries)
{
    sortedEntries.clear();
    sortedEntries.insert(sortedEntries.begin(), package.begin(), package.end());
    std::sort(sortedEntries.begin(), sortedEntries.end(), CompareTxIterByAncestorCount());
}

void BlockAssembler::addPackageTxs(int& nPackagesSelected, int& nDescendantsUpdated)
{
    // Entries whose ancestors are partly in the block, with reduced totals.
    indexed_modified_transaction_set mapModifiedTx;
    // Entries refused once: never retried, never let in as ancestors.
    CTxMemPool::setEntries failedTx;

    UpdatePackagesForAdded(inBlock, mapModifiedTx);

    CTxMemPool::indexed_transaction_set::index<ancestor_score>::type::iterator mi =
        m_mempool.mapTx.get<ancestor_score>().begin();
    CTxMemPool::txiter iter;

    // When the block is nearly full, give up after this many packages in a
    // row do not fit.
    const int64_t MAX_CONSECUTIVE_FAILURES = 1000;
    int64_t nConsecutiveFailed = 0;

    while (mi != m_mempool.mapTx.get<ancestor_score>().end() || !mapModifiedTx.empty()) {
        if (mi != m_mempool.mapTx.get<ancestor_score>().end() &&
            SkipMapTxEntry(m_mempool.mapTx.project<0>(mi), mapModifiedTx, failedTx)) {
            ++mi;
            continue;
        }

        // The better of the next entry of the pool's index and the best
        // modified entry.
        bool fUsingModified = false;
        modtxscoreiter modit = mapModifiedTx.get<ancestor_score>().begin();
        if (mi == m_mempool.mapTx.get<ancestor_score>().end()) {
            iter = modit->iter;
            fUsingModified = true;
        } else {
            iter = m_mempool.mapTx.project<0>(mi);
            if (modit != mapModifiedTx.get<ancestor_score>().end() &&
                CompareTxMemPoolEntryByAncestorFee()(*modit, CTxMemPoolModifiedEntry(iter))) {
                iter = modit->iter;
                fUsingModified = true;
            } else {
                ++mi;
            }
        }

        assert(!inBlock.count(iter));

        uint64_t packageSize = iter->GetSizeWithAncestors();
        CAmountSum packageFees = iter->GetModFeesWithAncestors();
        int64_t packageSigOpsCost = iter->GetSigOpCostWithAncestors();
        int64_t packageZODEWeight = iter->GetZODEWeightWithAncestors();
        if (fUsingModified) {
            packageSize = modit->nSizeWithAncestors;
            packageFees = modit->nModFeesWithAncestors;
            packageSigOpsCost = modit->nSigOpCostWithAncestors;
            packageZODEWeight = modit->nZODEWeightWithAncestors;
        }

        if (packageFees < blockMinFeeRate.GetTotalFee(packageSize, packageZODEWeight)) {
            // Everything further down pays less.
            return;
        }

        if (!TestPackage(packageSize, packageSigOpsCost, packageZODEWeight)) {
            if (fUsingModified) {
                // Its totals only shrink from here, but it did not fit now:
                // drop it, so that the index's entry is considered instead.
                mapModifiedTx.get<ancestor_score>().erase(modit);
                failedTx.insert(iter);
            }
            ++nConsecutiveFailed;
            if (nConsecutiveFailed > MAX_CONSECUTIVE_FAILURES && nBlockWeight > nBlockMaxWeight - 4000) {
                break;
            }
            continue;
        }

        CTxMemPool::setEntries ancestors;
        const uint64_t nNoLimit = std::numeric_limits<uint64_t>::max();
        std::string dummy;
        m_mempool.CalculateMemPoolAncestors(*iter, ancestors, nNoLimit, nNoLimit, nNoLimit, nNoLimit, dummy, false);

        onlyUnconfirmed(ancestors);
        ancestors.insert(iter);

        if (!TestPackageTransactions(ancestors, failedTx)) {
            if (fUsingModified) {
                mapModifiedTx.get<ancestor_score>().erase(modit);
                failedTx.insert(iter);
            }
            continue;
        }

        nConsecutiveFailed = 0;

        std::vector<CTxMemPool::txiter> sortedEntries;
        SortForBlock(ancestors, sortedEntries);

        bool all_added = true;
        for (size_t i = 0; i < sortedEntries.size(); ++i) {
            if (!AddToBlock(sortedEntries[i])) {
                // The glue refused it: it and the rest of the package fail,
                // so that nothing depending on it gets in later. What was
                // placed before it stays.
                for (size_t j = i; j < sortedEntries.size(); ++j) {
                    failedTx.insert(sortedEntries[j]);
                    mapModifiedTx.erase(sortedEntries[j]);
                }
                all_added = false;
                break;
            }
            mapModifiedTx.erase(sortedEntries[i]);
        }
        ++nPackagesSelected;
        if (!all_added) continue;

        nDescendantsUpdated += UpdatePackagesForAdded(ancestors, mapModifiedTx);
    }
}

void IncrementExtraNonce(CBlock* pblock, const CBlockIndex* pindexPrev, unsigned int& nExtraNonce)
{
    // The counter restarts for every new parent.
    static uint256 hashPrevBlock;
    if (hashPrevBlock != pblock->hashPrevBlock) {
        nExtraNonce = 0;
        hashPrevBlock = pblock->hashPrevBlock;
    }
    ++nExtraNonce;
    const unsigned int nHeight = pindexPrev->nHeight + 1;
    CMutableTransaction txCoinbase(*pblock->vtx[0]);
    txCoinbase.vin[0].scriptSig = (CScript() << nHeight << CScriptNum(nExtraNonce));
    assert(txCoinbase.vin[0].scriptSig.size() <= 100);

    pblock->vtx[0] = MakeTransactionRef(std::move(txCoinbase));
    pblock->hashMerkleRoot = BlockMerkleRoot(*pblock);
}
