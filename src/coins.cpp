#include <coins.h>

const Coin coinEmpty;

bool CCoinsView::GetCoin(const COutPoint& outpoint, Coin& coin) const { return false; }
bool CCoinsView::GetZODECoin(const mw::Hash& output_id, Output& output) const { return false; }

bool CCoinsViewCache::GetCoin(const COutPoint& outpoint, Coin& coin) const
{
    const Coin& found = AccessCoin(outpoint);
    if (found.IsSpent()) return false;
    coin = found;
    return true;
}

bool CCoinsViewCache::GetZODECoin(const mw::Hash& output_id, Output& output) const
{
    auto it = cacheZODECoins.find(output_id);
    if (it != cacheZODECoins.end()) {
        output = it->second;
        return true;
    }
    return base != nullptr && base->GetZODECoin(output_id, output);
}

const Coin& CCoinsViewCache::AccessCoin(const COutPoint& outpoint) const
{
    auto it = cacheCoins.find(outpoint);
    if (it != cacheCoins.end()) return it->second;
    Coin coin;
    if (base == nullptr || !base->GetCoin(outpoint, coin)) return coinEmpty;
    return cacheCoins.emplace(outpoint, std::move(coin)).first->second;
}

bool CCoinsViewCache::HaveCoin(const COutPoint& outpoint) const
{
    return !AccessCoin(outpoint).IsSpent();
}

void CCoinsViewCache::AddCoin(const COutPoint& outpoint, Coin&& coin, bool possible_overwrite)
{
    assert(!coin.IsSpent());
    auto it = cacheCoins.find(outpoint);
    if (it != cacheCoins.end()) {
        assert(possible_overwrite || it->second.IsSpent());
        it->second = std::move(coin);
        return;
    }
    cacheCoins.emplace(outpoint, std::move(coin));
}

void CCoinsViewCache::AddZODECoin(const Output& output)
{
    cacheZODECoins[output.GetOutputID()] = output;
}

bool CCoinsViewCache::HaveInputs(const CTransaction& tx) const
{
    if (tx.IsCoinBase()) return true;
    for (const CTxInput& input : tx.GetInputs()) {
        if (input.IsZODE()) {
            Output output;
            if (!GetZODECoin(input.ToZODE(), output)) return false;
        } else if (!HaveCoin(input.GetTxIn().prevout)) {
            return false;
        }
    }
    return true;
}

const Coin& AccessByTxid(const CCoinsViewCache& view, const uint256& txid)
{
    COutPoint iter(txid, 0);
    while (iter.n < MAX_OUTPUTS_PER_BLOCK) {
        const Coin& alternate = view.AccessCoin(iter);
        if (!alternate.IsSpent()) return alternate;
        ++iter.n;
    }
    return coinEmpty;
}
