#pragma once

namespace dunmere
{

// The bass shaper: two second-order sections (transposed direct form II) whose
// poles and zeros sit at fixed ratios of one user frequency, a shaped dry/wet
// cross-fade with level make-up, and an output gain. The design is a prototype
// for 48 kHz only; at any other rate every sample passes unchanged.
//
// Plain value class: no heap, no locks, no exceptions. Faults are replaced by
// safe values on the spot (identity sections, cleared state, the input sample).
class DunmereDSP
{
public:
    struct Biquad
    {
        double b0 = 1.0;
        double b1 = 0.0;
        double b2 = 0.0;
        double a1 = 0.0;
        double a2 = 0.0;
        double s1[2] = { 0.0, 0.0 };
        double s2[2] = { 0.0, 0.0 };
    };

    struct Ramp
    {
        double current = 0.0;
        double target = 0.0;
        double increment = 0.0;
        int length = 1;
        int stepsLeft = 0;
    };

    static constexpr double minFrequencyHz = 60.0;
    static constexpr double maxFrequencyHz = 180.0;
    static constexpr double maxBoostDb = 10.0;
    static constexpr double minOutputDb = -10.0;
    static constexpr double maxOutputDb = 10.0;
    static constexpr double prototypeSampleRate = 48000.0;

    void prepare (double newSampleRate);
    void reset();
    void updateFrequency (double frequencyHz);
    void setParameters (double frequencyHz, double boostDb, double outputDb, bool bypass, bool immediate);
    void process (float* const* channels, int numChannels, int numSamples);
    // The same kernel one channel and one sample at a time: the portable path, and
    // the reference the vector path must match bit for bit.
    void processPlain (float* const* channels, int numChannels, int numSamples);
    bool isActive() const { return active; }

    // Read-only views for the processor's tests and the benchmarks.
    const Biquad& getStage1() const { return stage1; }
    const Biquad& getStage2() const { return stage2; }
    const Ramp& getWetRamp() const { return wetRamp; }
    const Ramp& getGainRamp() const { return gainRamp; }
    bool isBypassed() const { return bypassed; }

    // The control law, exposed so callers can show what a boost setting means.
    static double wetAmountForBoost (double boostDb);
    static double makeUpDbForBoost (double boostDb);

private:
    Biquad stage1;
    Biquad stage2;
    Ramp wetRamp;
    Ramp gainRamp;
    double currentFrequency = minFrequencyHz;
    double sampleRate = 0.0;
    bool active = false;
    bool bypassed = false;
};

} // namespace dunmere
