#include "ProcessorTestUtils.h"

using namespace testutils;

TEST (Parameters, PublishedInHostOrderWithTheirRangesAndDefaults)
{
    struct Row { const char* id; const char* name; float start, end, interval, defaultValue, defaultNormalised; const char* label; const char* defaultText; };
    const Row rows[] = {
        { "frequencyHz", "Frequency", 60.0f, 180.0f, 0.1f, 60.0f, 0.0f, "Hz", "60.0" },
        { "boostDb", "Boost", 0.0f, 10.0f, 0.01f, 0.0f, 0.0f, "dB", "0.00" },
        { "outputDb", "Output", -10.0f, 10.0f, 0.01f, 0.0f, 0.5f, "dB", "0.00" },
        { "bypass", "Bypass", 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, "", "Off" },
    };

    TessalyAudioProcessor p;
    const auto& published = p.getParameters();
    ASSERT_EQ (published.size(), (int) std::size (rows));

    for (int index = 0; index < published.size(); ++index)
    {
        const auto& row = rows[index];
        SCOPED_TRACE (row.id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (published[index]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), row.id);
        EXPECT_EQ (ranged->paramID, row.id);
        EXPECT_EQ (ranged->getName (64), row.name);
        EXPECT_EQ (ranged->getLabel(), row.label);
        EXPECT_EQ (ranged->getNormalisableRange().start, row.start);
        EXPECT_EQ (ranged->getNormalisableRange().end, row.end);
        EXPECT_EQ (ranged->getNormalisableRange().interval, row.interval);
        EXPECT_EQ (ranged->getNormalisableRange().skew, 1.0f);
        EXPECT_EQ (ranged->getDefaultValue(), row.defaultNormalised);
        EXPECT_EQ (ranged->getValue(), row.defaultNormalised);
        EXPECT_EQ (ranged->getCurrentValueAsText(), row.defaultText);
        EXPECT_EQ (raw (p, row.id), row.defaultValue);
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
        EXPECT_EQ (ranged->getVersionHint(), 0);
        EXPECT_EQ (ranged->getCategory(), juce::AudioProcessorParameter::genericParameter);
    }
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (published[3]), nullptr);
}

TEST (Parameters, NormalisedValuesSnapToTheIntervalInPlainUnits)
{
    struct Row { const char* id; float normalised; float plain; const char* text; };
    const Row rows[] = {
        { "frequencyHz", 1.0f, 180.0f, "180.0" },
        { "frequencyHz", 0.5f, 120.0f, "120.0" },
        { "frequencyHz", 0.3333f, 100.0f, "100.0" },
        { "outputDb", 0.0f, -10.0f, "-10.00" },
        { "outputDb", 1.0f, 10.0f, "10.00" },
        { "boostDb", 1.0f, 10.0f, "10.00" },
        { "boostDb", 0.5f, 5.0f, "5.00" },
        { "bypass", 1.0f, 1.0f, "On" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (::testing::Message() << row.id << " at " << row.normalised);
        TessalyAudioProcessor p;
        param (p, row.id).setValueNotifyingHost (row.normalised);
        EXPECT_NEAR (raw (p, row.id), row.plain, 1e-4f);
        EXPECT_EQ (param (p, row.id).getCurrentValueAsText(), row.text);
    }
}

TEST (Parameters, TextTurnsIntoValues)
{
    struct Row { const char* id; const char* text; float plain; };
    const Row rows[] = {
        { "frequencyHz", "200", 180.0f },
        { "frequencyHz", "75.04", 75.0f },
        { "frequencyHz", "50 Hz", 60.0f },
        { "outputDb", "-3.456", -3.46f },
        { "boostDb", "-1", 0.0f },
        { "bypass", "on", 1.0f },
        { "bypass", "YES", 1.0f },
        { "bypass", "True", 1.0f },
        { "bypass", "2", 1.0f },
        { "bypass", "off", 0.0f },
        { "bypass", "No", 0.0f },
        { "bypass", "false", 0.0f },
        { "bypass", "0", 0.0f },
        { "bypass", "maybe", 0.0f },
    };

    TessalyAudioProcessor p;
    for (const auto& row : rows)
    {
        auto& parameter = param (p, row.id);
        const float normalised = parameter.getValueForText (row.text);
        EXPECT_NEAR (parameter.convertFrom0to1 (normalised), row.plain, 1e-4f) << row.id << " from \"" << row.text << "\"";
    }
}

TEST (Parameters, TextIsCutToTheHostsMaximumLength)
{
    TessalyAudioProcessor p;
    EXPECT_EQ (param (p, "frequencyHz").getText (0.0f, 3), "60.");
    EXPECT_EQ (param (p, "outputDb").getText (0.0f, 2), "-1");
    EXPECT_EQ (param (p, "outputDb").getText (0.0f, 0), "-10.00");
}
