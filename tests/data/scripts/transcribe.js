// The test's speech loader: every missing prompt comes back as a second
// of silence (8 kHz, 16-bit, mono).
function silence() {
  var samples = 8000, data = new Uint8Array(44 + samples * 2);
  var text = 'RIFF', i;
  function put32(at, v) { data[at] = v & 255; data[at + 1] = (v >> 8) & 255; data[at + 2] = (v >> 16) & 255; data[at + 3] = (v >>> 24) & 255; }
  function put16(at, v) { data[at] = v & 255; data[at + 1] = (v >> 8) & 255; }
  function tag(at, t) { for (i = 0; i < 4; i++) data[at + i] = t.charCodeAt(i); }
  tag(0, 'RIFF'); put32(4, 36 + samples * 2); tag(8, 'WAVE'); tag(12, 'fmt ');
  put32(16, 16); put16(20, 1); put16(22, 1); put32(24, 8000); put32(28, 16000); put16(32, 2); put16(34, 16);
  tag(36, 'data'); put32(40, samples * 2);
  return data;
}

system.speech = function (list, command, done) {
  system.record('speech', [list]);
  var files = {};
  for (var i = 0; i < list.length; i++) files[list[i]] = silence();
  system.setTimeout(function () { done(files, command); }, 10);
};

system.transcribe = function (message, audio, cut, language, country, done) {
  system.record('transcribe', arguments);
  done(message, 'transcribed');
};
