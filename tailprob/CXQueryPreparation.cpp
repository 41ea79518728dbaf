#include "tailprob/CXQueryPreparation.h"

#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "freqfunct/CXFreqFunct.h"
#include "tailprob/CXHeldBytes.h"
#include "tailprob/CXTabulationMonitor.h"

CXQueryPreparation::CXQueryPreparation() : Built(nullptr) {}

CXQueryPreparation::~CXQueryPreparation() { delete Built.load(std::memory_order_acquire); }

bool CXQueryPreparation::Prepare(const CXFreqFunct* funcs, int count, double total,
                                 const std::vector<CXTailTable::CXTerm>& terms, CXTabulationMonitor* monitor,
                                 double queries) {
    if (Ready() != nullptr) return true;
    if (!(total < 0x1p53) || funcs == nullptr || !(queries >= 1.0)) return false;
    // A query by convolution visits about every node once; building the
    // table visits every node pair once. Both counts are known before the
    // table's plan, which reads every node.
    double nodes = 0.0, pairs = 0.0;
    for (int k = 0; k < count; ++k) nodes += funcs[k].Count;
    for (const CXTailTable::CXTerm& term : terms)
        pairs += static_cast<double>(funcs[term.First].Count) * funcs[term.Second].Count;
    if (queries * nodes < pairs) return false;
    std::lock_guard<std::mutex> hold(Lock);
    if (Ready() != nullptr) return true;
    const CXTailTable::CXPlan plan = CXTailTable::Plan(funcs, terms);
    if (!plan.Possible || plan.Bytes > MaxBytes) return false;
    const long long bytes = static_cast<long long>(std::ceil(plan.Bytes));
    if (monitor != nullptr && monitor->MaxBytes > 0 &&
        static_cast<double>(monitor->LiveBytes) + plan.Bytes > static_cast<double>(monitor->MaxBytes))
        return false;
    CXHeldBytes held(monitor);
    held.Reserve(bytes);
    std::unique_ptr<CXTailTable> table(CXTailTable::Build(funcs, terms, plan, monitor));
    if (!table) throw std::bad_alloc();
    // The histogram is gone; the table itself stays held until the object is
    // destroyed.
    held.Release(bytes - table->Bytes());
    held.Keep();
    Built.store(table.release(), std::memory_order_release);
    return true;
}
