<CsoundSynthesizer>
; The peer race's patch for Csound 6 (ksmps 16; Debian's build computes in double samples):
; the same work as bench/peer/peer_song.cpp, which describes the patch in full. scripts/bench.sh
; renders it, ours and the scsynth score in turn and compares the times.
;
; How the two correspond:
;   score     instr 2 writes the same 24 chords of 12 notes (times in our 64-frame ticks, so
;             every note starts on one of our control frames and a k-period boundary here)
;   instr 1   one voice, as our voice template:
;             UnisonOscillator (4 naive saws)  -> phasor with the same phase offsets and
;                                                 detune factors, 2 x phase - 1 summed with
;                                                 the arithmetic folded; the undetuned voices
;                                                 0 and 2 are computed once for both lanes
;             Biquad lowpass, two stages       -> two biquad opcodes per lane, one coefficient
;                                                 set computed every control period from the
;                                                 same controls with the same formulas
;             Biquad high shelf                -> one biquad per lane, likewise
;             Adsr (exponential), VoiceOut     -> transegr: linear attack, then decay and
;                                                 release as exponential segments as long as
;                                                 ours take to reach 2^-16 (the release
;                                                 extends the note as our voice lives on)
;   instr 99  the global chain:
;             channel level 0.25               -> times 0.25
;             EchoDelay, ping-pong             -> two delay lines with interpolating taps,
;                                                 feedback, a one-pole low-pass (tone with the
;                                                 cutoff whose coefficient is our damping) in
;                                                 the loop, each lane's loop written into the
;                                                 other lane's line, dry/wet mix
;             Reverb                           -> freeverb (the same eight combs and four
;                                                 allpasses per lane) fed the mono sum times
;                                                 level^3, dcblock with our DC blocker's gain,
;                                                 width and mix
; Written lean, as a Csound user would, so that the race measures the engines: arithmetic
; folded, shared voices computed once, the velocity inside the envelope's levels.
; Differences: freeverb keeps Freeverb's own scaling of room and damping (its decay is within
; a dB per second of ours) and its allpasses differ slightly from ours (the work per frame is
; the same); our phases and coefficients are pairs of doubles.
<CsOptions>
-d -m0 -W -f -o peer-csound.wav
</CsOptions>
<CsInstruments>
sr = 44100
ksmps = 16
nchnls = 2
0dbfs = 1

gaL init 0
gaR init 0

; One voice: p4 the key, p5 the velocity byte.
instr 1
  icps = 440 * 2 ^ ((p4 - 69) / 12)
  ivel = p5 / 128
  ; our DetunePair: voices 1 and 3 run at these factors, left and right
  idetl = 1.0011562349324257
  idetr = 0.998845100402832

  kcps = icps
  a0 phasor kcps, 0
  a2 phasor kcps, 0.2
  a1l phasor kcps * idetl, 0.1
  a3l phasor kcps * idetl, 0.3
  a1r phasor kcps * idetr, 0.1
  a3r phasor kcps * idetr, 0.3
  ; the four saws (2 x phase - 1 each) times our gain 0.125, with the arithmetic folded
  a02 = a0 + a2
  al = (a02 + a1l + a3l) * 0.25 - 0.5
  ar = (a02 + a1r + a3r) * 0.25 - 0.5

  ; Coefficients once per control period, from the controls as our Biquad maps them.
  kq = 2 ^ (10 * -0.046875)
  kcut = 0.6875
  kfc = min(1 / 2 ^ (10 * (1 - kcut)), 0.997650146484375)
  ks = sin(kfc * $M_PI)
  kc = cos(kfc * $M_PI)
  kalpha = ks / (2 * kq)
  kb0 = (1 - kc) * 0.5
  kb1 = 1 - kc
  ka0 = 1 + kalpha
  ka1 = -2 * kc
  ka2 = 1 - kalpha
  al biquad al, kb0, kb1, kb0, ka0, ka1, ka2
  al biquad al, kb0, kb1, kb0, ka0, ka1, ka2
  ar biquad ar, kb0, kb1, kb0, ka0, ka1, ka2
  ar biquad ar, kb0, kb1, kb0, ka0, ka1, ka2

  kshelf = 0.3125
  kgain = 0.84375
  kfc2 = min(1 / 2 ^ (10 * (1 - kshelf)), 0.997650146484375)
  ks2 = sin(kfc2 * $M_PI)
  kc2 = cos(kfc2 * $M_PI)
  kA = 2 ^ ((kgain - 0.75) * 0.5 * 128 / 6)
  kbeta = sqrt(kA) * ks2 / kq
  khb0 = kA * ((kA + 1) + (kA - 1) * kc2 + kbeta)
  khb1 = -(((kA - 1) + (kA + 1) * kc2) * kA * 2)
  khb2 = kA * ((kA + 1) + (kA - 1) * kc2 - kbeta)
  kha0 = (kA + 1) - (kA - 1) * kc2 + kbeta
  kha1 = 2 * ((kA - 1) - (kA + 1) * kc2)
  kha2 = (kA + 1) - (kA - 1) * kc2 - kbeta
  al biquad al, khb0, khb1, khb2, kha0, kha1, kha2
  ar biquad ar, khb0, khb1, khb2, kha0, kha1, kha2

  ; Our Adsr: a time control t lasts t^3 x 418381.75 + 1 frames; an exponential stage
  ; multiplies its distance to the target by 2^(-10 / that) per frame and ends at 2^-16.
  isus = 0.625
  iatt = (0.171875 ^ 3 * 418381.75 + 1) / sr
  idecay = ceil((16 + log(1 - isus) / log(2)) * (0.3125 ^ 3 * 418381.75 + 1) / 10) / sr
  irelease = ceil((16 + log(isus) / log(2)) * (0.28125 ^ 3 * 418381.75 + 1) / 10) / sr
  idcurve = -(16 * log(2) + log(1 - isus))
  ircurve = -(16 * log(2) + log(isus))
  ; the envelope's gain (the velocity) goes into its levels
  aenv transegr 0, iatt, 0, ivel, idecay, idcurve, isus * ivel, irelease, ircurve, 0
  gaL += al * aenv
  gaR += ar * aenv
endin

; The score: chord c starts at tick c x 1378, every note held 1206 ticks.
instr 2
  iroots[] fillarray 45, 41, 48, 43
  ithirds[] fillarray 3, 4, 4, 4
  itick = 64 / sr
  ichord = 0
  while ichord < 24 do
    iroot = iroots[ichord % 4]
    ioctave = 0
    while ioctave < 4 do
      event_i "i", 1, ichord * 1378 * itick, 1206 * itick, iroot + 12 * ioctave, 96
      event_i "i", 1, ichord * 1378 * itick, 1206 * itick, iroot + ithirds[ichord % 4] + 12 * ioctave, 96
      event_i "i", 1, ichord * 1378 * itick, 1206 * itick, iroot + 7 + 12 * ioctave, 96
      ioctave += 1
    od
    ichord += 1
  od
endin

; The global chain: channel level, ping-pong echo, reverb.
instr 99
  ain_l = gaL * 0.25
  ain_r = gaR * 0.25
  clear gaL, gaR

  idelay = (13230 - 1) / sr
  ifeedback = 0.4375
  idamp = 0.375
  iechomix = 0.3125
  ; tone computes y = (1 - c) x + c y1 with c = b - sqrt(b^2 - 1), b = 2 - cos(2 pi f / sr):
  ; the f that gives c = our damping
  ib = (idamp * idamp + 1) / (2 * idamp)
  itonehz = cosinv(2 - ib) * sr / (2 * $M_PI)
  abufl delayr 4
  atapl deltapi idelay
  abufr delayr 4
  atapr deltapi idelay
  aloopl tone ifeedback * atapl + ain_l, itonehz
  aloopr tone ifeedback * atapr + ain_r, itonehz
  ; ping-pong: the lines are written in the order they were opened, each with the other
  ; lane's loop
  delayw aloopr
  delayw aloopl
  aecho_l = (atapl - ain_l) * iechomix + ain_l
  aecho_r = (atapr - ain_r) * iechomix + ain_r

  iwidth = 1
  imix = 0.25
  amono = (aecho_l + aecho_r) * 0.5 ^ 3
  awet_l, awet_r freeverb amono, amono, 0.75, 0.375
  awet_l dcblock awet_l, 0.99432373046875
  awet_r dcblock awet_r, 0.99432373046875
  aw_l = awet_l * (1 + iwidth) * 0.5 + awet_r * (1 - iwidth) * 0.5
  aw_r = awet_r * (1 + iwidth) * 0.5 + awet_l * (1 - iwidth) * 0.5
  outs (aw_l - aecho_l) * imix + aecho_l, (aw_r - aecho_r) * imix + aecho_r
endin
</CsInstruments>
<CsScore>
i 2 0 0
i 99 0 [2205056 / 44100]
e
</CsScore>
</CsoundSynthesizer>
