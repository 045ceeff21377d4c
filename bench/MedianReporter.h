#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

// The usual console table, plus every benchmark's median CPU time, so a program
// can print ratios between rows measured in the same run.
class MedianReporter : public benchmark::ConsoleReporter
{
public:
    MedianReporter() : ConsoleReporter (OO_Tabular) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
        {
            if (run.error_occurred)
                continue;
            const auto& name = run.run_name.function_name;
            const double seconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier (run.time_unit);
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[name] = seconds;
            else if (run.run_type == Run::RT_Iteration)
                samples[name].push_back (seconds);
        }
    }

    // Median of the repetitions; the aggregate when the library made one.
    bool medianSeconds (const std::string& name, double& seconds) const
    {
        if (auto m = medians.find (name); m != medians.end())
        {
            seconds = m->second;
            return true;
        }
        auto s = samples.find (name);
        if (s == samples.end() || s->second.empty())
            return false;
        auto v = s->second;
        std::nth_element (v.begin(), v.begin() + (long) v.size() / 2, v.end());
        seconds = v[v.size() / 2];
        return true;
    }

private:
    std::map<std::string, double> medians;
    std::map<std::string, std::vector<double>> samples;
};
