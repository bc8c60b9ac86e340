// Reference for the page's file analysis, built on the meter's own K-weighting
// design (LoudnessMeter::prepare) and Biquad::step, with a plain double-precision
// gating of whole 400 ms blocks judged by their exact loudness.
//
//   kweight_reference coeffs RATE...          one line per rate: RATE then the ten
//                                             coefficients (shelf b0 b1 b2 a1 a2,
//                                             high-pass b0 b1 b2 a1 a2)
//   kweight_reference gate RATE CHANNELS FILE integrated loudness of FILE: planar
//                                             little-endian 32-bit floats, channel
//                                             after channel
// Numbers are printed with 17 significant digits, so they read back exactly.
#include "LoudnessMeter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
double loudness(double meanSquare)
{
    return -0.691 + 10.0 * std::log10(meanSquare);
}

// Designs both stages for the rate the way the meter does.
std::unique_ptr<LoudnessMeter> designed(double rate)
{
    auto meter = std::make_unique<LoudnessMeter>();
    meter->prepare(rate, 2);
    return meter;
}

int printCoefficients(int argc, char** argv)
{
    for (int a = 2; a < argc; ++a)
    {
        const double rate = std::atof(argv[a]);
        const auto meter = designed(rate);
        std::printf("%.17g", rate);
        for (const Biquad* d : {&meter->preFilterDesign, &meter->rlbFilterDesign})
            std::printf(" %.17g %.17g %.17g %.17g %.17g", d->b0, d->b1, d->b2, d->a1, d->a2);
        std::printf("\n");
    }
    return 0;
}

int gate(double rate, int channels, const char* path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    const size_t total = bytes.size() / sizeof(float);
    if (!in.is_open() || channels < 1 || total % static_cast<size_t>(channels) != 0)
    {
        std::fprintf(stderr, "cannot read %s as %d planar channels\n", path, channels);
        return 1;
    }
    const size_t length = total / static_cast<size_t>(channels);
    const auto meter = designed(rate);
    const auto blk = static_cast<size_t>(meter->subBlockLength);

    // Per channel, the sums of squares of each complete 100 ms sub-block.
    std::vector<std::vector<double>> subBlocks(static_cast<size_t>(channels));
    for (size_t c = 0; c < subBlocks.size(); ++c)
    {
        Biquad pre = meter->preFilterDesign, rlb = meter->rlbFilterDesign;
        pre.clearState();
        rlb.clearState();
        const char* samples = bytes.data() + c * length * sizeof(float);
        double sum = 0.0;
        for (size_t i = 0; i < length; ++i)
        {
            float x;
            std::memcpy(&x, samples + i * sizeof(float), sizeof x);
            const double y = rlb.step(pre.step(x));
            sum += y * y;
            if ((i + 1) % blk == 0)
            {
                subBlocks[c].push_back(sum);
                sum = 0.0;
            }
        }
    }

    std::vector<double> blocks;
    for (size_t j = 3; j < subBlocks[0].size(); ++j)
    {
        double z = 0.0;
        for (const auto& s : subBlocks)
            z += (s[j - 3] + s[j - 2] + s[j - 1] + s[j]) / static_cast<double>(4 * blk);
        blocks.push_back(z);
    }

    double sum = 0.0;
    size_t count = 0;
    for (const double z : blocks)
        if (z > 0.0 && loudness(z) >= -70.0)
        {
            sum += z;
            ++count;
        }
    double result = -std::numeric_limits<double>::infinity();
    if (count > 0)
    {
        const double threshold = loudness(sum / static_cast<double>(count)) - 10.0;
        double gatedSum = 0.0;
        size_t gated = 0;
        for (const double z : blocks)
            if (z > 0.0 && loudness(z) >= -70.0 && loudness(z) >= threshold)
            {
                gatedSum += z;
                ++gated;
            }
        if (gated > 0)
            result = loudness(gatedSum / static_cast<double>(gated));
    }
    std::printf("%.17g\n", result);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "coeffs" && argc > 2)
        return printCoefficients(argc, argv);
    if (mode == "gate" && argc == 5)
        return gate(std::atof(argv[2]), std::atoi(argv[3]), argv[4]);
    std::fprintf(stderr, "usage: kweight_reference coeffs RATE... | gate RATE CHANNELS FILE\n");
    return 2;
}
