/*
 * Corrects and builds Reed-Solomon blocks over GF(256). A table-driven field supplies multiply,
 * divide and powers. Syndromes detect errors, Berlekamp-Massey finds the error locator, a Chien
 * search finds the positions and Forney's formula gives the values. correctReedSolomon returns at
 * once when all syndromes are zero. Otherwise each stage feeds the next, and any inconsistency
 * returns false, possibly after the block has already been partly altered.
 */
#include "qr/reader/reed_solomon.h"

#include <array>

namespace ovrin::qr {

namespace {

// Log and antilog tables are generated by doubling alpha = 2 and reducing by 0x11D whenever bit 8
// is set. exp is filled twice, so a sum of two logs (at most 254 + 254) or log[a] + 255 - log[b]
// indexes it without a modulo.
struct Field {
    std::array<uint8_t, 512> exp{};
    std::array<int, 256> log{};
    Field() {
        int x = 1;
        for (int i = 0; i < 255; ++i) {
            exp[size_t(i)] = uint8_t(x);
            log[size_t(x)] = i;
            x <<= 1;
            // Example: 0x80 doubled is 0x100, and 0x100 ^ 0x11D = 0x1D, so exp[8] = 0x1D.
            if (x & 0x100) x ^= 0x11D;
        }
        for (int i = 255; i < 512; ++i) exp[size_t(i)] = exp[size_t(i - 255)];
    }
    uint8_t mul(uint8_t a, uint8_t b) const {
        if (a == 0 || b == 0) return 0;
        return exp[size_t(log[a] + log[b])];
    }
    uint8_t div(uint8_t a, uint8_t b) const {
        if (a == 0) return 0;
        return exp[size_t(log[a] + 255 - log[b])];
    }
    // Reduces any exponent, negative ones included, into 0..254: pow(-3) reads exp[252], the
    // inverse of alpha^3.
    uint8_t pow(int power) const { return exp[size_t(((power % 255) + 255) % 255)]; }
};

// Built once on first use; static-local initialisation makes that first build thread-safe.
const Field& field() {
    static const Field f;
    return f;
}

// Polynomials are stored lowest degree first.
uint8_t evaluate(const std::vector<uint8_t>& poly, uint8_t x) {
    const Field& gf = field();
    uint8_t y = 0;
    // Horner's rule starting from the highest coefficient, which is the last element.
    for (size_t i = poly.size(); i-- > 0;) y = uint8_t(gf.mul(y, x) ^ poly[i]);
    return y;
}

// Syndromes S_j = r(alpha^j); the block's first codeword is the highest power.
std::vector<uint8_t> syndromes(const std::vector<uint8_t>& block, int ecCount, bool& allZero) {
    const Field& gf = field();
    std::vector<uint8_t> s(size_t(ecCount), 0);
    allZero = true;
    for (int j = 0; j < ecCount; ++j) {
        uint8_t x = gf.pow(j);
        uint8_t v = 0;
        // Horner's rule over the block in order, so with n codewords the first is multiplied by
        // x^(n-1); at j = 0, x is 1 and S_0 is the XOR of all codewords.
        for (uint8_t c : block) v = uint8_t(gf.mul(v, x) ^ c);
        s[size_t(j)] = v;
        if (v != 0) allZero = false;
    }
    return s;
}

}  // namespace

bool correctReedSolomon(std::vector<uint8_t>& block, int ecCount) {
    const Field& gf = field();
    int n = int(block.size());
    // Positions are told apart by alpha^power and only 255 distinct nonzero powers exist, hence
    // the limit on n; at least one data and one correction codeword are needed.
    if (ecCount <= 0 || ecCount >= n || n > 255) return false;
    bool clean = false;
    std::vector<uint8_t> s = syndromes(block, ecCount, clean);
    if (clean) return true;

    // Berlekamp-Massey: the error locator Lambda(x).
    std::vector<uint8_t> lambda{1}, prev{1};
    // errors is the current locator length L, shift the power of x applied to prev, and
    // prevDiscrepancy the discrepancy at the last length change.
    int errors = 0, shift = 1;
    uint8_t prevDiscrepancy = 1;
    for (int k = 0; k < ecCount; ++k) {
        uint8_t d = s[size_t(k)];
        // Discrepancy: how far the current locator misses predicting S_k from the earlier
        // syndromes.
        for (int i = 1; i <= errors && i < int(lambda.size()); ++i)
            d ^= gf.mul(lambda[size_t(i)], s[size_t(k - i)]);
        if (d == 0) {
            ++shift;
            continue;
        }
        std::vector<uint8_t> next = lambda;
        uint8_t scale = gf.div(d, prevDiscrepancy);
        if (next.size() < prev.size() + size_t(shift)) next.resize(prev.size() + size_t(shift), 0);
        for (size_t i = 0; i < prev.size(); ++i) next[i + size_t(shift)] ^= gf.mul(scale, prev[i]);
        // A length change happens when 2L <= k: the old locator becomes prev and L becomes k + 1 -
        // L.
        if (2 * errors <= k) {
            prev = lambda;
            errors = k + 1 - errors;
            prevDiscrepancy = d;
            shift = 1;
        } else {
            ++shift;
        }
        lambda = std::move(next);
    }
    while (lambda.size() > 1 && lambda.back() == 0) lambda.pop_back();
    // A locator whose degree is not L, or that implies more than ecCount / 2 errors, cannot be
    // corrected.
    if (int(lambda.size()) - 1 != errors || 2 * errors > ecCount) return false;

    // Omega(x) = S(x) Lambda(x) mod x^ecCount.
    std::vector<uint8_t> omega(size_t(ecCount), 0);
    for (size_t i = 0; i < lambda.size(); ++i)
        for (size_t j = 0; j + i < size_t(ecCount); ++j) omega[i + j] ^= gf.mul(lambda[i], s[j]);
    // Formal derivative of Lambda: odd-power terms shifted down.
    std::vector<uint8_t> derivative(lambda.size() > 1 ? lambda.size() - 1 : 1, 0);
    // In characteristic 2, the term i*lambda_i*x^(i-1) vanishes for even i and equals
    // lambda_i*x^(i-1) for odd i.
    for (size_t i = 1; i < lambda.size(); i += 2) derivative[i - 1] = lambda[i];

    // Chien search over every position; Forney gives the error value.
    int found = 0;
    for (int pos = 0; pos < n; ++pos) {
        // Position pos carries x^(n-1-pos); with n = 26, pos 0 is power 25 and the last codeword
        // is power 0. An error there makes alpha^-power a root of Lambda.
        int power = n - 1 - pos;
        uint8_t xInv = gf.pow(-power);
        if (evaluate(lambda, xInv) != 0) continue;
        uint8_t denom = evaluate(derivative, xInv);
        if (denom == 0) return false;
        // Forney's formula for roots starting at alpha^0: e = X * Omega(X^-1) / Lambda'(X^-1),
        // with X = alpha^power.
        uint8_t magnitude = gf.mul(gf.pow(power), gf.div(evaluate(omega, xInv), denom));
        block[size_t(pos)] ^= magnitude;
        ++found;
    }
    // The roots found must match the locator's degree, and the corrected block must have all-zero
    // syndromes; otherwise false is returned, though the block may already have been changed.
    if (found != errors) return false;
    syndromes(block, ecCount, clean);
    return clean;
}

std::vector<uint8_t> reedSolomonParity(const std::vector<uint8_t>& data, int ecCount) {
    const Field& gf = field();
    // Generator polynomial prod (x - alpha^i), highest degree first.
    std::vector<uint8_t> gen{1};
    // Each round multiplies by (x + alpha^i); subtraction is XOR, so x - alpha^i equals x +
    // alpha^i.
    for (int i = 0; i < ecCount; ++i) {
        std::vector<uint8_t> next(gen.size() + 1, 0);
        for (size_t j = 0; j < gen.size(); ++j) {
            next[j] ^= gen[j];
            next[j + 1] ^= gf.mul(gen[j], gf.pow(i));
        }
        gen = std::move(next);
    }
    std::vector<uint8_t> rem(size_t(ecCount), 0);
    for (uint8_t c : data) {
        // Long division of data * x^ecCount by the generator, one codeword at a time. rem[0] is
        // the highest-degree remainder term, so the parity comes out highest power first, matching
        // the block order correctReedSolomon reads.
        uint8_t factor = uint8_t(c ^ rem[0]);
        rem.erase(rem.begin());
        rem.push_back(0);
        for (int j = 0; j < ecCount; ++j) rem[size_t(j)] ^= gf.mul(gen[size_t(j + 1)], factor);
    }
    return rem;
}

}  // namespace ovrin::qr
