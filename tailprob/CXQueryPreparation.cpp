#include "tailprob/CXQueryPreparation.h"

#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "freqfunct/CXFreqFunct.h"
#include "tailprob/CXCVMTailProb.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXTailTable.h"

CXQueryPreparation::CXQueryPreparation() : Built(nullptr) {}

CXQueryPreparation::~CXQueryPreparation() { delete Built.load(std::memory_order_acquire); }

bool CXQueryPreparation::Prepare(const CXCVMTailProb& owner, CXTabulationMonitor* monitor, double queries) {
    if (Ready() != nullptr) return true;
    if (!(owner.Total < 0x1p53) || owner.FreqFuncts == nullptr || !(queries >= 1.0)) return false;
    std::lock_guard<std::mutex> hold(Lock);
    if (Ready() != nullptr) return true;
    const std::vector<CXTailTable::CXTerm> terms = owner.SplitTerms();
    const CXTailTable::CXPlan plan = CXTailTable::Plan(owner.FreqFuncts, terms);
    if (!plan.Possible || plan.Bytes > MaxBytes) return false;
    // A query by convolution visits about every node once; building the
    // table visits every node pair once.
    double nodes = 0.0;
    for (int k = 0; k < owner.FreqFunctCount; ++k) nodes += owner.FreqFuncts[k].Count;
    if (queries * nodes < plan.Pairs) return false;
    const long long bytes = static_cast<long long>(std::ceil(plan.Bytes));
    if (monitor != nullptr) {
        if (monitor->MaxBytes > 0 &&
            static_cast<double>(monitor->LiveBytes) + plan.Bytes > static_cast<double>(monitor->MaxBytes))
            return false;
        monitor->ReserveBytes(bytes);
    }
    std::unique_ptr<CXTailTable> table;
    try {
        table.reset(CXTailTable::Build(owner.FreqFuncts, terms, plan, monitor));
        if (!table) throw std::bad_alloc();
    } catch (...) {
        if (monitor != nullptr) monitor->ReleaseBytes(bytes);
        throw;
    }
    // The histogram is gone; the table itself stays held until the object is
    // destroyed.
    if (monitor != nullptr) monitor->ReleaseBytes(bytes - table->Bytes());
    Built.store(table.release(), std::memory_order_release);
    return true;
}
