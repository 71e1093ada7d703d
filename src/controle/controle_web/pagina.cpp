/*
 * Keeps the whole remote as one constant string and hands it out as a view. In its script, `p`
 * asks for permission and holds W at 1 until the answer or a failure, so a page has at most one
 * ask pending however often buttons are pressed meanwhile. `a` sends a button's word and calls `p`
 * on status 403 alone. The table R is keyed by the exact refusal bodies that `permission_reply`
 * writes, with "ocupado" standing in for a body it lacks, so a text changed on one side must
 * change on the other.
 */
#include "controle/controle_web/pagina.h"

namespace controle {
namespace {

// Every press posts {"acao": word}; any answer clears the error line, a failed request
// fills it. A browser on another device first asks the TV for permission ("/permissao",
// on load and whenever a press is refused) and says what to do while it waits; the
// server's answer sets its cookie. No other state.
constexpr std::string_view kPage = R"HTML(<!DOCTYPE html>
<html lang="pt-BR">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0, user-scalable=no">
<title>Quorvex — Controle</title>
<style>
*{margin:0;padding:0;box-sizing:border-box;-webkit-tap-highlight-color:transparent}
body{font-family:system-ui,sans-serif;background:#0b0f2a;color:#eef2ff;min-height:100vh;display:flex;flex-direction:column;align-items:center;padding:14px 10px 30px;user-select:none;-webkit-user-select:none}
h1{font-size:18px;letter-spacing:2px;color:#67e8f9;margin-bottom:14px;font-weight:600}
.g{display:grid;gap:10px;width:100%;max-width:420px}
.g+.g{margin-top:16px}
.c3{grid-template-columns:1fr 1fr 1fr}
button{border:1px solid rgba(255,255,255,.12);background:linear-gradient(180deg,#1b2350,#141a3d);color:#eef2ff;border-radius:16px;font-size:20px;font-weight:600;padding:18px 0;transition:transform .05s}
button:active{transform:scale(.93);background:#67e8f9;color:#0b0f2a}
button.f{background:linear-gradient(180deg,#0e7490,#155e75)}
button.f:active{background:#67e8f9}
button.p{font-size:14px;padding:14px 4px;border-radius:14px}
button.ok,button .s{font-size:24px}
button small{display:block;font-size:12px;font-weight:400}
#aviso{font-size:14px;color:#67e8f9;text-align:center;line-height:1.4;max-width:420px}
#aviso:not(:empty){margin-bottom:14px}
#erro{margin-top:10px;font-size:13px;color:#f87171;min-height:16px}
footer{margin-top:18px;font-size:11px;opacity:.55;text-align:center;line-height:1.5}
</style>
</head>
<body>
<h1>QUORVEX</h1>
<div id="aviso"></div>
<div class="g c3">
<button class="f" onclick="a('pgup')"><span class="s">⏮</span><small>canal −</small></button>
<button class="f" onclick="a('play')"><span class="s">▶ ⏸</span><small>play/pausa</small></button>
<button class="f" onclick="a('pgdn')"><span class="s">⏭</span><small>canal +</small></button>
</div>
<div class="g">
<button class="p" onclick="a('voldown')">🔊 −</button>
<button class="p" onclick="a('mudo')">🔇</button>
<button class="p" onclick="a('volup')">🔊 +</button>
</div>
<div class="g c3">
<button onclick="a('back')">← voltar</button>
<button onclick="a('up')">▲</button>
<button onclick="a('guia')">guia</button>
<button onclick="a('left')">◀</button>
<button class="f ok" onclick="a('ok')">OK</button>
<button onclick="a('right')">▶</button>
<button onclick="a('tab')">abas</button>
<button onclick="a('down')">▼</button>
<button onclick="a('lista')">lista</button>
</div>
<div class="g c3">
<button onclick="a('num1')">1</button>
<button onclick="a('num2')">2</button>
<button onclick="a('num3')">3</button>
<button onclick="a('num4')">4</button>
<button onclick="a('num5')">5</button>
<button onclick="a('num6')">6</button>
<button onclick="a('num7')">7</button>
<button onclick="a('num8')">8</button>
<button onclick="a('num9')">9</button>
<button onclick="a('ficha')">ficha</button>
<button onclick="a('num0')">0</button>
<button onclick="a('favoritar')">★</button>
</div>
<div id="erro"></div>
<footer>Controle do Quorvex — o app precisa estar aberto no PC<br>na mesma rede Wi-Fi deste celular</footer>
<script>
var E=document.getElementById('erro'),V=document.getElementById('aviso'),W=0,S='sem contato com o app — confira a rede';
var R={'recusado':'A TV recusou este aparelho. Daqui a alguns minutos, toque num botão para pedir de novo.','sem resposta':'Ninguém respondeu na TV. Daqui a alguns minutos, toque num botão para pedir de novo.','espere':'Espere alguns minutos e toque num botão para pedir de novo.','ocupado':'A TV está respondendo a outro aparelho. Toque num botão para pedir de novo.'};
function p(){if(W)return;W=1;V.textContent='Falta a licença da TV: na tela do PC apareceu um aviso com o endereço deste aparelho. Escolha “Permitir” lá e o controle passa a funcionar.';fetch('/permissao',{method:'POST',headers:{'content-type':'application/json'},body:'{}'}).then(function(r){return r.text().then(function(t){W=0;E.textContent='';V.textContent=r.ok?'':(R[t]||R['ocupado'])})}).catch(function(){W=0;V.textContent='';E.textContent=S})}
function a(w){fetch('/cmd',{method:'POST',headers:{'content-type':'application/json'},body:JSON.stringify({acao:w})}).then(function(r){E.textContent='';if(r.status==403)p()},function(){E.textContent=S})}
p();
</script>
</body>
</html>
)HTML";

}  // namespace

// The page depends on the request code in two more ways. Each button's word must be one that
// `web_remote_action_input` accepts, since another word gets a 404 and the page shows a message
// only for a 403 or a failed request. Both POSTs must keep the "application/json" content type,
// because `json_body` turns other types into the plain 404 before permission is even considered.
std::string_view web_remote_page() {
  // The view points at a literal with static storage, so it stays valid for the whole run and
  // needs no lock. It leaves out the closing NUL, so a length taken from it counts the page's
  // bytes exactly. Inside the raw literal quotes and backslashes need no escaping, but the closing
  // sequence of parenthesis, HTML and quote would end the page early.
  return kPage;
}

}  // namespace controle
