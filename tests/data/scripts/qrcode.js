// The test's QR codes: a 2 x 2 image drawn on the host's canvas.
system.qrcode = function (text, size) {
  system.record('qrcode', arguments);
  var c = system.canvas(2, 2);
  c.setPixel(0, 0, 0, 255);
  c.setPixel(1, 1, 0, 255);
  return c.toPng();
};
