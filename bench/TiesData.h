// Real data for the tied-data benchmarks, copied by a script from the data
// sets in shared/data (which come unchanged from Debian's python3-sklearn
// 1.2.1): iris_species.csv (Fisher's iris, measured by Anderson), column
// sepal_width, species versicolor and virginica; wine.csv (Forina et al., via
// the UCI repository), column magnesium, classes class_0 and class_2. Values
// in the order of the files.
#ifndef QUORVANE_BENCH_TIESDATA_H
#define QUORVANE_BENCH_TIESDATA_H

namespace tiesdata {

const double kIrisVersicolorSepalWidth[] = {
    3.2, 3.2, 3.1, 2.3, 2.8, 2.8, 3.3, 2.4, 2.9, 2.7, 2.0, 3.0, 2.2, 2.9, 2.9, 3.1, 3.0,
    2.7, 2.2, 2.5, 3.2, 2.8, 2.5, 2.8, 2.9, 3.0, 2.8, 3.0, 2.9, 2.6, 2.4, 2.4, 2.7, 2.7,
    3.0, 3.4, 3.1, 2.3, 3.0, 2.5, 2.6, 3.0, 2.6, 2.3, 2.7, 3.0, 2.9, 2.9, 2.5, 2.8,
};

const double kIrisVirginicaSepalWidth[] = {
    3.3, 2.7, 3.0, 2.9, 3.0, 3.0, 2.5, 2.9, 2.5, 3.6, 3.2, 2.7, 3.0, 2.5, 2.8, 3.2, 3.0,
    3.8, 2.6, 2.2, 3.2, 2.8, 2.8, 2.7, 3.3, 3.2, 2.8, 3.0, 2.8, 3.0, 2.8, 3.8, 2.8, 2.8,
    2.6, 3.0, 3.4, 3.1, 3.0, 3.1, 3.1, 3.1, 2.7, 3.2, 3.3, 3.0, 2.5, 3.0, 3.4, 3.0,
};

const double kWineMagnesiumClass0[] = {
    127, 100, 101, 113, 118, 112, 96,  121, 97,  98,  105, 95,  89,  91,  102, 112, 120, 115, 108, 116,
    126, 102, 101, 95,  96,  124, 93,  94,  107, 96,  101, 106, 104, 132, 110, 100, 110, 98,  98,  128,
    117, 90,  101, 103, 107, 111, 102, 101, 103, 108, 92,  94,  111, 115, 118, 116, 118, 102, 108,
};

const double kWineMagnesiumClass2[] = {
    122, 104, 98, 106, 85, 94, 89, 96,  88,  101, 96, 89, 97,  92, 112, 102, 80, 86, 92, 113, 123, 112, 116, 98,
    103, 93,  89, 97,  98, 89, 88, 107, 106, 106, 90, 88, 111, 88, 105, 112, 96, 86, 91, 95,  102, 120, 120, 96,
};

}  // namespace tiesdata

#endif
