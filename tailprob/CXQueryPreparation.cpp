#include "tailprob/CXQueryPreparation.h"

#include <climits>
#include <cmath>
#include <new>
#include <vector>

#include "freqfunct/CXFreqFunct.h"
#include "tailprob/CXCVMTailProb.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXTailTable.h"

namespace {
// The monitor counts in node-sized units.
long long Units(double bytes) {
    const double node = static_cast<double>(sizeof(CXFreqFunct::CXNode));
    return static_cast<long long>(std::ceil(bytes / node));
}
}  // namespace

CXQueryPreparation::CXQueryPreparation() : Built(nullptr), Queries(0), Due(2), Planned(false) {}

CXQueryPreparation::~CXQueryPreparation() { delete Built.load(std::memory_order_acquire); }

const CXTailTable* CXQueryPreparation::Table(const CXCVMTailProb& owner, CXTabulationMonitor* monitor) {
    const CXTailTable* ready = Built.load(std::memory_order_acquire);
    if (ready != nullptr) return ready;
    const long long query = Queries.fetch_add(1, std::memory_order_relaxed) + 1;
    if (query < Due.load(std::memory_order_relaxed)) return nullptr;

    std::lock_guard<std::mutex> hold(Lock);
    ready = Built.load(std::memory_order_acquire);
    if (ready != nullptr || query < Due.load(std::memory_order_relaxed)) return ready;
    std::vector<CXTailTable::CXTerm> terms;
    try {
        terms = owner.SplitTerms();
    } catch (const std::bad_alloc&) {
        Due.store(LLONG_MAX, std::memory_order_relaxed);
        return nullptr;
    }
    const CXTailTable::CXPlan plan = CXTailTable::Plan(owner.FreqFuncts, terms);
    if (!Planned) {
        Planned = true;
        const bool exact = owner.Total < 0x1p53;
        if (!exact || !plan.Possible || plan.Bytes > MaxBytes) {
            Due.store(LLONG_MAX, std::memory_order_relaxed);
            return nullptr;
        }
        // A query by convolution visits about every node once; the table
        // visits every node pair once. Build when the queries so far have
        // cost about as much as the table will.
        double nodes = 0.0;
        for (int k = 0; k < owner.FreqFunctCount; ++k) nodes += owner.FreqFuncts[k].Count;
        const double due = std::ceil(plan.Pairs / (nodes > 1.0 ? nodes : 1.0));
        if (due > static_cast<double>(query)) {
            Due.store(due < 0x1p62 ? static_cast<long long>(due) : LLONG_MAX, std::memory_order_relaxed);
            return nullptr;
        }
    }
    // The budget must hold the table; otherwise the convolutions go on.
    const long long units = Units(plan.Bytes);
    if (monitor != nullptr) {
        const double node = static_cast<double>(sizeof(CXFreqFunct::CXNode));
        if (monitor->MaxBytes > 0 && static_cast<double>(monitor->LiveBytes) + static_cast<double>(units) * node >
                                         static_cast<double>(monitor->MaxBytes)) {
            Due.store(LLONG_MAX, std::memory_order_relaxed);
            return nullptr;
        }
        monitor->Reserve(0, units);
    }
    CXTailTable* table = nullptr;
    try {
        table = CXTailTable::Build(owner.FreqFuncts, terms, plan, monitor);
    } catch (const std::bad_alloc&) {
        table = nullptr;  // as if the storage could not be had
    } catch (...) {
        if (monitor != nullptr) monitor->Reserve(units, 0);
        throw;
    }
    if (table == nullptr) {
        if (monitor != nullptr) monitor->Reserve(units, 0);
        Due.store(LLONG_MAX, std::memory_order_relaxed);
        return nullptr;
    }
    // The histogram is gone; the table itself stays held until the object
    // is destroyed.
    if (monitor != nullptr) monitor->Reserve(units - Units(static_cast<double>(table->Bytes())), 0);
    Built.store(table, std::memory_order_release);
    return table;
}
