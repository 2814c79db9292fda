// LPC-10e (FS-1015): voice-library codec id 1, a 2400 bit/s vocoder that turns 180 samples
// (22.5 ms at 8000 Hz) into a 7-byte frame of 54 bits and back.
#pragma once
#include <cstdint>

extern "C" {

constexpr int kLpc10FrameSamples = 180;
constexpr int kLpc10FrameBytes = 7;
constexpr int kLpc10Order = 10;

// Sample positions inside the encoder count as the standard's reference does: the three
// newest frames are positions 181..720 (the newest 541..720), and onsets and windows are
// kept as such positions.
struct Lpc10EncoderState {
    float hpMemory[4] = {}; // 100 Hz high-pass: z1, z2 of the first section, then the second
    float inbuf[540] = {};  // positions 181..720: input x 4096, long-term bias removed
    float pebuf[540] = {};  // positions 181..720: the same, pre-emphasised
    float lpbuf[696] = {};  // positions 25..720: 800 Hz low-pass, 15 samples behind inbuf
    float ivbuf[312] = {};  // positions 229..540: low-pass, inverse filtered
    float bias = 0;         // long-term DC bias
    int onsets[10] = {};    // onset positions, oldest first
    int onsetCount = 0;
    int onsetBounds[3] = {}; // per frame: 1 onset at the left of the window, 2 at the right
    int vwin[3][2] = {{0, 0}, {0, 0}, {307, 462}}; // voicing windows, oldest first
    int awin[3][2] = {{0, 0}, {0, 0}, {307, 462}}; // analysis windows
    int voibuf[4][2] = {}; // half-frame voicing: past, present, two future frames
    float rmsbuf[3] = {};
    float rcbuf[3][kLpc10Order] = {};
    float zpre = 0; // pre-emphasis memory
    // Onset detector
    float onsetNum = 0, onsetDen = 1, onsetFpc = 0; // averages of the first-order predictor
    float l2buf[16] = {};
    float l2sum = 0;
    int l2ptr1 = 1, l2ptr2 = 9; // ring positions, counted from 1
    int lastOnset = 0;
    int hysteresis = 0;
    // Voicing classifier
    float dither = 20;
    float snr = 1024;
    float maxmin = 0;
    float voice[3][2] = {}; // discriminant values: present, future 1, future 2
    int lbve = 3000, lbue = 93, fbve = 3000, fbue = 187;
    int ofbue = 187, sfbue = 187, olbue = 93, slbue = 93;
    // Pitch tracker
    float cost[60] = {};
    int back[2][60] = {}; // back pointers, counted from 1
    int ipoint = 0;
    float alpha = 0;
    int sync = 0;
    int frameLength = kLpc10FrameSamples; // fixed; kept for the record's shape
    int order = kLpc10Order;
};

// The decoder's noise generator: five 16-bit words and two ring positions counted from 1.
// Each decoder has its own, seeded when the state is made and left alone by a reset.
struct Lpc10Noise {
    int16_t y[5] = {-21161, -8478, 30892, -10216, 16950};
    int j = 2, k = 5;
};

struct Lpc10DecoderState {
    int previousPitch = 60;
    float buffer[360] = {};                // synthesised samples not yet output
    int bufferLength = kLpc10FrameSamples; // starts with one frame of silence
    // Pitch-synchronous interpolator
    int ivoico = 0, ipito = 0;
    float rmso = 1;
    float rco[kLpc10Order] = {};
    int jsamp = 0;
    int first = 1;
    // Excitation and synthesis filters
    int ipo = 0;          // length of the last pitch epoch
    float exc[166] = {};  // excitation with the all-zero filter's history in front
    float exc2[166] = {}; // all-pole filter output with its history in front
    float lpi[2] = {};    // pulse low-pass memories, newest first
    float hpi[2] = {};    // noise high-pass memories, newest first
    float epochRms = 0;   // RMS of the previous epoch
    float deemp[5] = {};  // de-emphasis: two inputs, three outputs, newest first
    int frameLength = kLpc10FrameSamples;
    int order = kLpc10Order;
    Lpc10Noise noise;
};

// States come from the program's allocator (KoAlloc) and are freed with KoFree/free; null
// when memory is short. The Init functions set the initial values; InitDecoder also resets a
// live decoder (its first frame after a reset is silent) but keeps its noise generator.
Lpc10EncoderState* Lpc10NewEncoder();
Lpc10DecoderState* Lpc10NewDecoder();
int Lpc10InitEncoder(Lpc10EncoderState* state); // returns 0
int Lpc10InitDecoder(Lpc10DecoderState* state); // returns 0
// 180 samples -> 7 bytes; returns 7. One thread at a time per state.
int Lpc10EncodeFrame(const int16_t* samples, uint8_t* frame, Lpc10EncoderState* state);
// 7 bytes -> 180 samples (one frame behind the input); returns 180. Any bytes decode.
int Lpc10DecodeFrame(const uint8_t* frame, int16_t* samples, Lpc10DecoderState* state);
}
