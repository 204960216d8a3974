// The sign-up page's check buttons: the ID or the second address is checked in the frame below
// the form, without leaving the page.
document.addEventListener("DOMContentLoaded", function () {
  var form = document.getElementById("registerform");
  var frame = document.getElementById("checkframe");
  if (!form || !frame) {
    return;
  }
  var buttons = form.querySelectorAll("button[data-job]");
  for (var i = 0; i < buttons.length; i++) {
    buttons[i].addEventListener("click", function (ev) {
      var b = ev.currentTarget;
      var value = document.getElementById(b.getAttribute("data-field")).value;
      frame.src = form.getAttribute("data-check") + "?Job=" + b.getAttribute("data-job") + "&Field=" +
        encodeURIComponent(value) + "&success=khtmls/registerfree.html&fail=khtmls/registertaken.html";
    });
  }
});
