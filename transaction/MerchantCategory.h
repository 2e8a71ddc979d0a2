#pragma once
// The merchant category (parameter 4) as the request checks and the
// processor messages read it.
//
// Threads: a function of its argument; any thread may call it.

class CParamSet;

// The merchant category as a number; a missing or non-numeric value counts
// as 0.
int MerchantCategory(const CParamSet& params);
